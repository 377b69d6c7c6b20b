/*
 * Wall-clock and per-thread CPU clocks as integers, plus C-locale strftime formatting in local
 * time.
 */
#include "platform/Time.h"

#include <locale.h>
#include <time.h>

#include <chrono>

namespace platform {

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t threadCpuNanos() {
  struct timespec ts;
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string formatLocal(int64_t ms, const char* format) {
  time_t secs = time_t(ms / 1000);
  struct tm tmv;
  ::localtime_r(&secs, &tmv);
  // Made once, on the first call, and kept for the life of the process.
  static locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
  char buf[256];
  // strftime_l returns 0 when the text exceeds the buffer, which yields an empty string.
  size_t n = ::strftime_l(buf, sizeof buf, format, &tmv, cLocale);
  return std::string(buf, n);
}

}  // namespace platform
