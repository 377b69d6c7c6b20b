// Cp1252.cpp - Windows-1252 conversions through iconv, ASCII case helpers.
#include "common/Cp1252.h"

#include <iconv.h>

#include <cerrno>

namespace common {
namespace {

// Converts through one iconv descriptor; invalid or unmappable input
// characters become "?" and the conversion goes on after them.
std::string convert(iconv_t cd, std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buf[1024];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof(buf);
    // iconv converts as much as fits in buf, and each chunk is appended. E2BIG only means buf
    // filled up, so the loop continues with the same input position.
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ (invalid or unmappable) or EINVAL (incomplete at the end):
    // one "?" for the offending byte, then on with the rest.
    out += '?';
    // One input byte is skipped per error, so "a\xFFb" from UTF-8 becomes "a?b". Each byte of a
    // longer bad sequence can give its own "?".
    ++in;
    --inLeft;
    // Resets the conversion state before resuming after the skipped byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* o = buf;
  size_t oLeft = sizeof(buf);
  // Passing null input writes out any pending shift sequence for stateful encodings.
  iconv(cd, nullptr, nullptr, &o, &oLeft);  // flush any shift state
  out.append(buf, static_cast<size_t>(o - buf));
  return out;
}

std::string convertNamed(std::string_view bytes, const char* to, const std::string& from, bool* known) {
  iconv_t cd = iconv_open(to, from.c_str());
  // iconv_open fails for a charset name it does not know, and the bytes then come back unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (known) *known = false;
    return std::string(bytes);
  }
  // known is true as soon as the descriptor opens, even if some characters later become "?".
  if (known) *known = true;
  std::string out = convert(cd, bytes);
  iconv_close(cd);
  return out;
}

}  // namespace

std::string toCp1252(std::string_view bytes, std::string_view charset, bool* known) {
  std::string name(charset);
  // An empty charset is treated as unknown rather than guessed.
  if (name.empty()) {
    if (known) *known = false;
    return std::string(bytes);
  }
  std::string upper = asciiUpper(name);
  // Both spellings skip iconv entirely, so the bytes pass through unchanged, including 0x80.
  if (upper == "WINDOWS-1252" || upper == "CP1252") {
    if (known) *known = true;
    return std::string(bytes);
  }
  // The //TRANSLIT suffix lets iconv write a close substitute where it has one. Characters with no
  // substitute still reach the "?" fallback in convert.
  return convertNamed(bytes, "WINDOWS-1252//TRANSLIT", name, known);
}

std::string cp1252ToUtf8(std::string_view bytes) {
  return convertNamed(bytes, "UTF-8", "WINDOWS-1252", nullptr);
}

std::string utf8ToCp1252(std::string_view bytes) {
  return convertNamed(bytes, "WINDOWS-1252//TRANSLIT", "UTF-8", nullptr);
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiUpperChar(c);
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLowerChar(c);
  return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiUpperChar(a[i]) != asciiUpperChar(b[i])) return false;
  }
  return true;
}

// The result is a view into s, so s must outlive it. NUL counts as a blank here.
std::string_view trimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace common
