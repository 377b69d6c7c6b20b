// Trace.cpp - line-atomic trace sink.
#include "qvext/Trace.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace qvext {
namespace {

struct TraceState {
  std::mutex mu;
  TraceSink sink = nullptr;
  void* context = nullptr;
};

TraceState& state() {
  static TraceState* s = new TraceState;  // never destroyed: traces may come late in process end
  return *s;
}

}  // namespace

void trace(std::string_view line) {
  TraceState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.sink) {
    s.sink(line, s.context);
    return;
  }
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stdout);
  std::fflush(stdout);
}

void setTraceSink(TraceSink sink, void* context) {
  TraceState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = sink;
  s.context = context;
}

}  // namespace qvext
