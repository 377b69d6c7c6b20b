// Hex.h - entry identifiers as upper-case hexadecimal text and back.
//
//   BinToHex({0xAB, 0x01}) -> "AB01"
//   HexToBin("0AzZ")       -> {0x0A, 0x00}   (a pair that is no number gives 0)
#ifndef CONTAXA_HEX_H
#define CONTAXA_HEX_H

#include <string>
#include <string_view>

namespace contaxa {

std::string BinToHex(std::string_view bytes);
// HexToBin: half the text's length in bytes; an odd last digit is dropped.
std::string HexToBin(std::string_view text);

}  // namespace contaxa

#endif  // CONTAXA_HEX_H
