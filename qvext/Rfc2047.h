// Rfc2047.h - encoded words in header values, decoded into Windows-1252.
//
//   qvext::decodeHeaderText("=?ISO-8859-1?Q?Caf=E9?=")  -> "Caf\xE9"
//
// Everything outside the encoded words stays byte for byte, raw 8-bit bytes
// included. Blanks between two adjacent encoded words are dropped. A word in
// a character set that iconv does not know keeps its decoded bytes; a
// malformed word stays as it is written.
#ifndef QVEXT_RFC2047_H
#define QVEXT_RFC2047_H

#include <string>
#include <string_view>

namespace qvext {

std::string decodeHeaderText(std::string_view value);

}  // namespace qvext

#endif  // QVEXT_RFC2047_H
