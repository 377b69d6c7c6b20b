// LineDecoders.h - lenient one-line decoders for message bodies.
//
// Every body line is decoded by itself: a base64 line that does not end on a
// 4-character group still gives the bytes it holds, and one uuencoded line
// gives the bytes its length character announces.
//
//   qvext::decodeBase64Line("PGI+SGVs")  -> "<b>Hel"
//   qvext::decodeUuLine("#86)C")         -> "abc"
#ifndef QVEXT_LINEDECODERS_H
#define QVEXT_LINEDECODERS_H

#include <string>
#include <string_view>

namespace qvext {

// decodeBase64Line skips characters outside the base64 alphabet and stops at
// the first "=".
std::string decodeBase64Line(std::string_view line);

// decodeUuLine decodes one line of standard uuencoding; a line beginning
// "begin", "end" or "table" (any case) decodes to nothing.
std::string decodeUuLine(std::string_view line);

}  // namespace qvext

#endif  // QVEXT_LINEDECODERS_H
