// Log.h - the engine's log lines.
//
// The engine logs plain text lines on standard output (no time stamp per
// line) and a few named lines on standard error. Each line is written whole,
// so lines of different threads never mix:
//
//   rt::out("MsgStore is available");
//   rt::err(path + " does not exist.");
#ifndef EMAIL_RT_LOG_H
#define EMAIL_RT_LOG_H

#include <string>
#include <string_view>

namespace email::rt {

// out writes one line on standard output.
void out(std::string_view line);
// err writes one line on standard error.
void err(std::string_view line);
// flushAll flushes both streams.
void flushAll();
// redirectStdout sends standard output to a file emptied first, as the
// process's descriptor 1, which the programs it starts inherit; false when
// the file cannot be opened (standard output is then unchanged).
bool redirectStdout(const std::string& path);
// flushLog flushes both streams; false when standard output could not be
// written. The log file is never closed: daemon threads may print until
// the process ends.
bool flushLog();

}  // namespace email::rt

#endif  // EMAIL_RT_LOG_H
