// DigitValues.h - the value of one hexadecimal or base64 digit.
//
//   common::hexDigitValue('b');      // 11
//   common::base64DigitValue('/');   // 63
//   common::base64DigitValue('=');   // -1: not a digit
#ifndef COMMON_DIGITVALUES_H
#define COMMON_DIGITVALUES_H

namespace common {

// hexDigitValue: 0-15, or -1 for a character that is not a hexadecimal digit.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// base64DigitValue: 0-63, or -1 for a character outside the base64 alphabet.
constexpr int base64DigitValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace common

#endif  // COMMON_DIGITVALUES_H
