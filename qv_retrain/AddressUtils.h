// AddressUtils.h - the retrain tool's plain address rules for header lines.
//
// These are deliberately simple line rules, not a MIME parser: quotes are
// dropped before splitting at commas, and only TAB-started lines continue a
// header.
//
//   SplitAddresses("\"Smith, John\" <js@x.org>, b@y.org")
//       -> {"Smith", "John <js@x.org>", "b@y.org"}
//   ExtractAddress("John <js@x.org>")  -> "js@x.org"
#ifndef QV_RETRAIN_ADDRESSUTILS_H
#define QV_RETRAIN_ADDRESSUTILS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv_retrain {

// ExtractAddress: the trimmed text; with "<", the part between the first "<"
// and the next ">" (empty when no ">" follows).
std::string ExtractAddress(std::string_view text);
// WithoutControls: the text with every control character (codes 0 to 31
// and 127) left out. An address taken from a dropped item goes through it
// before it is kept: a line break inside it would add lines to the settings
// file it is written to.
std::string WithoutControls(std::string_view text);
// SplitAddresses: every double quote removed, cut at every comma, pieces
// trimmed of blanks (the last piece included); at most max pieces, the
// first ones.
std::vector<std::string> SplitAddresses(std::string_view text, size_t max = SIZE_MAX);
// ReadHeaderAddresses: the addresses of the first line of the text that
// begins with header (without case over its length; the whole text is
// searched) and of the TAB-started lines right after it; at most max, the
// first ones (a header of a dropped message may hold millions of commas).
std::vector<std::string> ReadHeaderAddresses(std::string_view text, std::string_view header, size_t max = SIZE_MAX);

}  // namespace qv_retrain

#endif  // QV_RETRAIN_ADDRESSUTILS_H
