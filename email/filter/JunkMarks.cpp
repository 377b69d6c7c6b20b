// JunkMarks.cpp - display scaling, score texts, the header and the tag.
#include "email/filter/JunkMarks.h"

#include <charconv>
#include <cmath>

#include "email/util/Rfc2047.h"

namespace email::filter {

void JunkMarks::scale(double& junk, double& good) {
  if (junk == 0.0) {
    good *= kRetCodeMult[currRetCodeMult_];
    currRetCodeMult_ = (currRetCodeMult_ + 1) % 7;
  }
  if (good == 0.0) {
    junk *= kRetCodeMult[currRetCodeMult_];
    currRetCodeMult_ = (currRetCodeMult_ + 1) % 7;
  }
}

std::string JunkMarks::formatScore(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
  if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
  double m = std::fabs(x);
  std::string sign = x < 0 ? "-" : "";
  char buf[64];
  if (m >= 0.001 && m < 1e7) {
    auto res = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (s.find('.') == std::string::npos) s.append(".0");
    return sign + s;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, m, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  size_t e = s.find('e');
  std::string mantissa = s.substr(0, e);
  if (mantissa.find('.') == std::string::npos) mantissa.append(".0");
  int exponent = std::stoi(s.substr(e + 1));
  return sign + mantissa + "E" + std::to_string(exponent);
}

std::string JunkMarks::headerValue(double junk, double good) { return formatScore(junk) + " / " + formatScore(good); }

std::string JunkMarks::mark(util::Message& msg, double& junk, double& good) {
  scale(junk, good);
  std::string value = headerValue(junk, good);
  addJunkStats(msg, value);
  return value;
}

void JunkMarks::addJunkStats(util::Message& msg, const std::string& value) {
  std::string line = std::string(kHeaderName) + ": " + value;
  std::optional<size_t> last = msg.lastHeaderIndex(kHeaderName);
  msg.insertHeaderLine(last ? *last + 1 : msg.headerCount(), std::move(line));
}

void JunkMarks::tagSubject(util::Message& msg, bool debugPOP3, double scaledJunk, double scaledGood) {
  const char* tag = (debugPOP3 && (scaledJunk == 0.0 || scaledGood == 0.0)) ? "x-SPAM: " : "SPAM: ";
  // The tag goes in front of the Subject's own text: its encoded words stay
  // as the sender wrote them (another script survives).
  std::string subject = msg.getFirstHeader("Subject").value_or("");
  msg.setHeader("Subject", util::rfc2047::prefixHeaderValue(tag, subject, 9));
}

}  // namespace email::filter
