// Trace.h - the library's trace lines on the loading process's standard
// output; a failed write is ignored.
//
// The lines of one message are held while the message is handled and reach
// standard output together, with one write, when it is released; lines of
// other work go out one at a time as they come.
//
//   qvext::trace("  Message size: " + std::to_string(n));
//
//   std::string lines;                        // the message's held lines
//   { qvext::TraceHold hold(lines); ... }     // its traces collect in lines
//   qvext::traceRelease(lines);               // one write (emptied)
//
//   qvext::setTraceSink(&sink, &lines);       // tests: every line as it comes
//   qvext::setTraceWriter(&writer, &writes);  // tests: every write
#ifndef QVEXT_TRACE_H
#define QVEXT_TRACE_H

#include <string>
#include <string_view>

namespace qvext {

using TraceSink = void (*)(std::string_view line, void* context);
using TraceWriter = void (*)(std::string_view bytes, void* context);

// trace writes one line (a line end is added).
void trace(std::string_view line);

// setTraceSink sends the lines elsewhere, each as it comes (tests); nullptr
// restores standard output.
void setTraceSink(TraceSink sink, void* context);

// setTraceWriter replaces the writes to standard output (tests); nullptr
// restores them.
void setTraceWriter(TraceWriter writer, void* context);

// TraceHold: while it lives, the calling thread's lines collect in buffer.
// While another hold is in force it does nothing: the outer one keeps
// collecting, and other threads' lines go out as they come.
class TraceHold {
 public:
  explicit TraceHold(std::string& buffer);
  ~TraceHold();
  TraceHold(const TraceHold&) = delete;
  TraceHold& operator=(const TraceHold&) = delete;

 private:
  bool active_;
};

// kTraceHeldMax: held lines beyond this size go out at the next line.
inline constexpr size_t kTraceHeldMax = 64 * 1024;

// traceRelease writes the held lines with one write (or adds them to the
// calling thread's current hold) and empties buffer.
void traceRelease(std::string& buffer);

}  // namespace qvext

#endif  // QVEXT_TRACE_H
