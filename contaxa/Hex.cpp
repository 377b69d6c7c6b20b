/*
 * BinToHex writes two upper-case digits per byte, high nibble first; HexToBin reads digit pairs
 * back and turns any pair holding a non-hex character into a zero byte.
 */
#include "contaxa/Hex.h"

#include "common/DigitValues.h"

namespace contaxa {

std::string BinToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // For 0xAB, b >> 4 gives 10 ('A') and b & 15 gives 11 ('B').
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string HexToBin(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  // The i + 1 bound stops before a lone last digit, so "ABC" yields the single byte 0xAB.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = common::hexDigitValue(text[i]);
    int lo = common::hexDigitValue(text[i + 1]);
    out += (hi < 0 || lo < 0) ? '\0' : static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace contaxa
