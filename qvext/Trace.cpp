// Trace.cpp - the trace lines, held per message and written whole.
#include "qvext/Trace.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace qvext {
namespace {

struct TraceState {
  std::mutex mu;
  TraceSink sink = nullptr;
  void* sinkContext = nullptr;
  TraceWriter writer = nullptr;
  void* writerContext = nullptr;
};

TraceState& state() {
  static TraceState* s = new TraceState;  // never destroyed: traces may come late in process end
  return *s;
}

thread_local std::string* held = nullptr;

// write sends whole lines out in one piece (the state's lock held).
void write(TraceState& s, std::string_view bytes) {
  if (bytes.empty()) return;
  if (s.writer) {
    s.writer(bytes, s.writerContext);
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void trace(std::string_view line) {
  TraceState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.sink) {
    s.sink(line, s.sinkContext);
    return;
  }
  if (held) {
    if (held->size() > kTraceHeldMax) {
      write(s, *held);
      held->clear();
    }
    held->append(line);
    held->push_back('\n');
    return;
  }
  std::string whole(line);
  whole += '\n';
  write(s, whole);
}

void setTraceSink(TraceSink sink, void* context) {
  TraceState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.sink = sink;
  s.sinkContext = context;
}

void setTraceWriter(TraceWriter writer, void* context) {
  TraceState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.writer = writer;
  s.writerContext = context;
}

TraceHold::TraceHold(std::string& buffer) : active_(held == nullptr) {
  if (active_) held = &buffer;
}

TraceHold::~TraceHold() {
  if (active_) held = nullptr;
}

void traceRelease(std::string& buffer) {
  if (held == &buffer) return;  // still collecting
  if (held) {
    held->append(buffer);
  } else {
    TraceState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    write(s, buffer);
  }
  buffer.clear();
}

}  // namespace qvext
