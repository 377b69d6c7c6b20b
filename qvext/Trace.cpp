// Trace.cpp - the trace lines, held per message and written whole.
#include "qvext/Trace.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace qvext {
namespace {

struct TraceState {
  std::mutex mu;
  TraceSink sink = nullptr;
  void* sinkContext = nullptr;
  TraceWriter writer = nullptr;
  void* writerContext = nullptr;
  // The hold in force: its buffer and the thread whose lines it takes. (One
  // at a time: the messages are handled under the slot table's lock.)
  std::string* held = nullptr;
  std::thread::id holder;
};

TraceState& state() {
  static TraceState* s = new TraceState;  // never destroyed: traces may come late in process end
  return *s;
}

// heldHere: the buffer collecting the calling thread's lines, or nullptr
// (the state's lock held).
std::string* heldHere(const TraceState& s) {
  return s.held && s.holder == std::this_thread::get_id() ? s.held : nullptr;
}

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
  if (std::string* held = heldHere(s)) {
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

TraceHold::TraceHold(std::string& buffer) : active_(false) {
  TraceState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.held) return;  // an outer hold collects (another thread's lines go out as they come)
  s.held = &buffer;
  s.holder = std::this_thread::get_id();
  active_ = true;
}

TraceHold::~TraceHold() {
  if (!active_) return;
  TraceState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.held = nullptr;
}

void traceRelease(std::string& buffer) {
  TraceState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.held == &buffer) return;  // still collecting
  if (std::string* held = heldHere(s)) {
    held->append(buffer);
  } else {
    write(s, buffer);
  }
  buffer.clear();
}

}  // namespace qvext
