/*
 * Reads integer, flag and string values from answer-element texts that may be missing, and handles
 * URI text: it percent-decodes, percent-encodes in two ways that differ in which bytes they keep,
 * takes the path and query of an absolute URI, and compares ASCII text without case.
 * getBooleanValue is built on getIntValue, and both encoders write through encodeByte.
 */
#include "cindral/Util.h"

#include <cctype>
#include <charconv>
#include <cstring>

#include "common/DigitValues.h"

namespace cindral {

int Util::getIntValue(const std::optional<std::string>& text, int def) {
  if (!text) return def;
  const std::string ws = " \t\r\n\f\v";
  size_t b = text->find_first_not_of(ws);
  if (b == std::string::npos) return def;
  size_t e = text->find_last_not_of(ws);
  std::string t = text->substr(b, e - b + 1);
  const char* first = t.data();
  // from_chars takes no leading '+', so it is skipped here: "+3" gives 3.
  if (*first == '+') ++first;
  int v = 0;
  auto r = std::from_chars(first, t.data() + t.size(), v);
  // An overflow such as "99999999999" sets ec, and trailing text such as "4x" leaves ptr short;
  // both give def.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return def;
  return v;
}

bool Util::getBooleanValue(const std::optional<std::string>& text, bool def) {
  return getIntValue(text, def ? 1 : 0) != 0;
}

std::string Util::getStringValue(std::optional<std::string> text, const std::string& def) {
  return text ? std::move(*text) : def;
}

std::string percentDecode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = i + 2 < s.size() ? common::hexDigitValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? common::hexDigitValue(s[i + 2]) : -1;
    if (s[i] == '%' && hi >= 0 && lo >= 0) {
      // Upper or lower hex digits are both taken: "%E9" gives 14*16+9 = 233.
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

static void encodeByte(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

std::string escapeUri(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // '%' is kept, so text that is already escaped is not escaped twice: "a%20b" stays as it is.
    if (c <= 32 || c >= 127 || std::strchr("\"<>\\^`{|}", c))
      encodeByte(out, c);
    else
      out += char(c);
  }
  return out;
}

std::string escapePath(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // strchr would match the terminator for c == 0, so NUL is excluded first and comes out as
    // "%00".
    if (std::isalnum(c) || (c != 0 && std::strchr("-._~/:@!$&'()*+,;=", c) != nullptr))
      out += char(c);
    else
      encodeByte(out, c);
  }
  return out;
}

std::string pathOf(const std::string& uri) {
  std::string p = uri;
  auto sep = uri.find("://");
  // "://" counts as the scheme separator only when no '/', '?' or '#' comes before it; otherwise
  // the text is taken as a path.
  if (sep != std::string::npos && uri.find_first_of("/?#") > sep) {
    size_t start = uri.find_first_of("/?#", sep + 3);
    p = start == std::string::npos ? "/" : uri.substr(start);
  }
  auto hash = p.find('#');
  if (hash != std::string::npos) p.erase(hash);
  if (p.empty() || p[0] != '/') return "/" + p;
  return p;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace cindral
