// Cp1252.h - the 8-bit code page of the system's texts (Windows-1252).
//
// Mail arrives in many character sets; texts the programs keep are 8-bit
// Windows-1252. Conversion goes through iconv.
//
//   bool known = false;
//   std::string s = common::toCp1252("Caf\xC3\xA9", "UTF-8", &known);  // "Caf\xE9"
//   common::asciiUpper("straße")  // only a-z change case
#ifndef COMMON_CP1252_H
#define COMMON_CP1252_H

#include <string>
#include <string_view>

namespace common {

// toCp1252 converts bytes in the named character set into Windows-1252.
// A character that Windows-1252 lacks, or an invalid byte sequence, becomes
// "?". When the character set is unknown to iconv the bytes come back as
// they are and *known (if given) is false.
std::string toCp1252(std::string_view bytes, std::string_view charset, bool* known = nullptr);

// cp1252ToUtf8 / utf8ToCp1252 for the places that talk to UTF-8 peers.
std::string cp1252ToUtf8(std::string_view bytes);
std::string utf8ToCp1252(std::string_view bytes);

// asciiUpper / asciiLower change only the letters a to z (A to Z); every other
// byte stays as it is, whatever the locale.
std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);
inline char asciiUpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char asciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// startsWithNoCase: text begins with prefix, a-z compared without case.
bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool equalsNoCase(std::string_view a, std::string_view b);
// trimBlanks drops the characters of code 0 to the blank at both ends.
std::string_view trimBlanks(std::string_view s);
// holdsLineBreakOrNul: the text holds CR, LF or NUL, any of which would end
// or cut a line of a line-based file it were written to.
inline bool holdsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace common

#endif  // COMMON_CP1252_H
