// Time.h - wall-clock time as the programs print it.
//
//   platform::nowMillis();                        // ms since 1970
//   platform::formatLocal(ms, "%a %b %d %H:%M:%S %Z %Y");   // C-locale names
#ifndef PLATFORM_TIME_H
#define PLATFORM_TIME_H

#include <cstdint>
#include <string>

namespace platform {

// nowMillis: wall-clock milliseconds since 1970.
int64_t nowMillis();
// threadCpuNanos: the CPU time the calling thread has used, in nanoseconds
// (waiting for the processor or for input does not count).
int64_t threadCpuNanos();
// formatLocal formats a time in the local time zone with strftime, in the
// C locale (English names, AM/PM) whatever the process locale.
std::string formatLocal(int64_t ms, const char* format);

}  // namespace platform

#endif  // PLATFORM_TIME_H
