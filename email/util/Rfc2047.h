// Rfc2047.h - encoded words in header values (RFC 2047) and the 8-bit text
// the engine keeps.
//
// Decoding is strict: only a whole blank-separated word of the form
// =?charset?B|Q?text?= is decoded; the blanks between two encoded words go.
// An unknown character set or a bad encoding fails the whole value, which is
// then used as it stands. Bytes outside encoded words map to the code unit of
// the same value.
//
//   auto units = rfc2047::decodeToUnits("=?ISO-8859-1?Q?Gr=FC=DFe?=");
//   std::string text = rfc2047::unitsToCp1252(units);   // "Gr\xFC\xDF" "e"
#ifndef EMAIL_UTIL_RFC2047_H
#define EMAIL_UTIL_RFC2047_H

#include <optional>
#include <string>
#include <string_view>

namespace email::util::rfc2047 {

// unfold replaces every line break (CR LF, LF or CR) together with the blanks
// and tabs after it by one blank.
std::string unfold(std::string_view value);
// decode: the decoded value as UTF-16 code units; nullopt when a word fails.
std::optional<std::u16string> decode(std::string_view value);
// decodeToUnits: decode, or the value's bytes as code units when it fails.
std::u16string decodeToUnits(std::string_view value);
// bytesToUnits maps each byte to the code unit of the same value.
std::u16string bytesToUnits(std::string_view bytes);
// unitsToCp1252: code units below 256 become that byte, other characters of
// Windows-1252 their byte, anything else '?'.
std::string unitsToCp1252(std::u16string_view units);
// cp1252ToUnicode: the Unicode code point of a Windows-1252 byte.
char16_t cp1252ToUnicode(unsigned char byte);

// encodeHeaderValue writes an 8-bit (Windows-1252) text as a header value:
// unchanged when it is plain ASCII, otherwise the words holding other bytes
// as "=?windows-1252?Q?...?=" encoded words; folded (CR LF + blank) so that no
// line exceeds 76 characters, the first line counting firstLineUsed
// characters already written in front of it (for example 9 for "Subject: ").
std::string encodeHeaderValue(std::string_view text, size_t firstLineUsed);

// prefixHeaderValue puts an ASCII prefix (such as "SPAM: ") in front of a
// header value as it stands in the message. A value of printable ASCII keeps
// its own text, encoded words included, and is folded anew as above. A value
// holding other bytes, or an encoded word too long for a line, is written
// again: its encoded words decoded, the rest
// read as UTF-8 when it is valid UTF-8 and as Windows-1252 otherwise, all as
// "=?UTF-8?Q?...?=" words after the prefix.
std::string prefixHeaderValue(std::string_view prefix, std::string_view value, size_t firstLineUsed);

}  // namespace email::util::rfc2047

#endif  // EMAIL_UTIL_RFC2047_H
