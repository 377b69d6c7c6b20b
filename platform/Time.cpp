#include "platform/Time.h"

#include <locale.h>
#include <time.h>

#include <chrono>

namespace platform {

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string formatLocal(int64_t ms, const char* format) {
  time_t secs = time_t(ms / 1000);
  struct tm tmv;
  ::localtime_r(&secs, &tmv);
  static locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
  char buf[256];
  size_t n = ::strftime_l(buf, sizeof buf, format, &tmv, cLocale);
  return std::string(buf, n);
}

}  // namespace platform
