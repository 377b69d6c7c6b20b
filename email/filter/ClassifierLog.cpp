// ClassifierLog.cpp - number formats of the classifier's lines and "nn.dat".
#include "email/filter/ClassifierLog.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "email/ExceptionDisplay.h"
#include "email/filter/Util.h"
#include "platform/FileHandle.h"
#include "platform/Files.h"

namespace email::filter {

namespace {
// Longer strings are returned whole and never cut down to the width.
std::string leftPad(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// A function-local static is created on first use and is shared by every appendStats call in the
// process.
std::mutex& statsMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string ClassifierLog::starLine() { return std::string(51, '*'); }
std::string ClassifierLog::tildeLine() { return std::string(51, '~'); }

std::string ClassifierLog::shortestDecimal(double x) {
  // Fixed notation of a large double such as 1e308 runs past 300 digits, so the buffer is sized
  // well above that; without a precision, to_chars gives the shortest form that reads back
  // exactly.
  char buf[1100];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // Infinities and NaN get no ".0"; for example 2000 ms gives 2.0, which prints as "2" and becomes
  // "2.0".
  if (std::isfinite(x) && s.find('.') == std::string::npos) s.append(".0");
  return s;
}

std::string ClassifierLog::secs(int64_t elapsedMs) { return shortestDecimal(static_cast<double>(elapsedMs) / 1000.0); }

std::string ClassifierLog::share(double share) {
  char buf[64];
  // For example 0.5 prints as "50.000000000%", which is 13 characters and gets one blank in front.
  std::snprintf(buf, sizeof buf, "%.9f%%", share * 100.0);
  return leftPad(buf, 14);
}

std::string ClassifierLog::scoreText(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  // Rounding to four decimals can change the mantissa: 100005 gives "1.0000e+05", which becomes
  // "1E05", and 9.99996 gives "1.0000e+01", which becomes "1E01".
  std::snprintf(buf, sizeof buf, "%.4e", x);
  std::string s(buf);
  size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  std::string exponent = s.substr(e + 1);
  if (mantissa.find('.') != std::string::npos) {
    while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
    if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  }
  bool negative = !exponent.empty() && exponent[0] == '-';
  // The sign is taken off and put back only when it is negative, so a positive exponent never
  // shows "+".
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
  while (exponent.size() > 2 && exponent[0] == '0') exponent.erase(0, 1);
  while (exponent.size() < 2) exponent.insert(0, "0");
  return mantissa + "E" + (negative ? "-" : "") + exponent;
}

std::string ClassifierLog::score(double x) { return leftPad(scoreText(x), 11); }

std::string ClassifierLog::statsLine(int hour, int64_t goodTotal, int64_t junkTotal, int64_t goodPresent,
                                     int64_t junkPresent, double noSpamProb, double spamProb) {
  std::string line = Util::padNumber(hour, 3, 3);
  line.append("  ");
  line.append(Util::padNumber(goodTotal, 7, 7));
  line.append(Util::padNumber(junkTotal, 17, 17));
  line.append(Util::padNumber(goodPresent, 17, 17));
  line.append(Util::padNumber(junkPresent, 17, 17));
  line.append(7, ' ');
  line.append(score(noSpamProb));
  line.append(6, ' ');
  line.append(score(spamProb));
  line.append("\r\n");
  return line;
}

void ClassifierLog::appendStats(const std::string& path, int hour, int64_t goodTotal, int64_t junkTotal,
                                int64_t goodPresent, int64_t junkPresent, double noSpamProb, double spamProb) {
  // Nothing is written and no file is created, so the header never stands alone.
  if (goodPresent == 0 && junkPresent == 0) return;
  std::string text = statsLine(hour, goodTotal, junkTotal, goodPresent, junkPresent, noSpamProb, spamProb);
  // The lock is taken before the existence check, so two callers cannot both find the file missing
  // and both write the header.
  std::lock_guard<std::mutex> guard(statsMutex());
  try {
    if (!platform::fileExists(path)) text = std::string(kStatsHeader) + "\r\n" + text;
    if (!platform::appendToFile(path, text)) {
      throw std::runtime_error("cannot write " + path + ": " + platform::lastError());
    }
  } catch (const std::exception& e) {
    // The error is printed and the line is dropped, and nothing is thrown back to the caller.
    ExceptionDisplay::printException(e);
  }
}

}  // namespace email::filter
