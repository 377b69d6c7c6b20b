// LineDecoders.cpp - base64 and uuencode, one line at a time.
#include "qvext/LineDecoders.h"

#include "common/Cp1252.h"
#include "common/DigitValues.h"

namespace qvext {
// Each digit adds 6 bits to the accumulator and a byte is emitted whenever 8 are held; bits left
// over at the end are dropped. "PGI+SGVs" holds 8 digits, 48 bits, so 6 bytes.
std::string decodeBase64Line(std::string_view line) {
  std::string out;
  out.reserve(line.size() * 3 / 4 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : line) {
    if (c == '=') break;
    int v = common::base64DigitValue(static_cast<char>(c));
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The first character announces the byte count ('#' is 35 − 32 = 3). Each 4-character group gives
// 3 bytes, missing characters counting as blanks (value 0).
std::string decodeUuLine(std::string_view line) {
  if (common::startsWithNoCase(line, "begin") || common::startsWithNoCase(line, "end") ||
      common::startsWithNoCase(line, "table") || line.empty()) {
    return {};
  }
  auto val = [](unsigned char c) { return static_cast<unsigned>((c - ' ') & 0x3F); };
  size_t want = val(static_cast<unsigned char>(line[0]));
  std::string out;
  out.reserve(want);
  size_t i = 1;
  while (out.size() < want) {
    unsigned char q[4];
    for (int k = 0; k < 4; ++k) q[k] = (i + k < line.size()) ? static_cast<unsigned char>(line[i + k]) : ' ';
    // A group starting past the line's end stops decoding, so a short line gives fewer bytes than
    // announced.
    if (i >= line.size()) break;
    unsigned v = (val(q[0]) << 18) | (val(q[1]) << 12) | (val(q[2]) << 6) | val(q[3]);
    for (int k = 2; k >= 0 && out.size() < want; --k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    i += 4;
  }
  return out;
}

}  // namespace qvext
