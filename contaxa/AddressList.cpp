/*
 * Checks that a text looks like one address, and orders texts by bytes with only A-Z folded. It
 * keeps an address list in a set under that order, so duplicates that differ only in case are
 * refused.
 */
#include "contaxa/AddressList.h"

#include <algorithm>

#include "common/CommaText.h"
#include "common/Cp1252.h"

namespace contaxa {

bool plausibleAddress(std::string_view address) {
  if (address.size() > kMaxAddressLength) return false;
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return false;
  }
  const size_t at = address.find('@');
  // Example: for "local@", at is 5 and the size is 6, so nothing follows the @ and the text is
  // refused.
  return at != std::string_view::npos && at > 0 && at + 1 < address.size() &&
         address.find('@', at + 1) == std::string_view::npos;
}

int compareNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(common::asciiLowerChar(a[i]));
    unsigned char y = static_cast<unsigned char>(common::asciiLowerChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool AddressList::add(std::string entry) {
  if (!entry.empty() && !plausibleAddress(entry)) return false;
  // The empty entry skips the check. An entry equal to one already present, case ignored, is not
  // inserted, so the first spelling stays.
  return entries_.insert(std::move(entry)).second;
}

std::string AddressList::commaText() const {
  // This keeps a list of only the empty entry apart from an empty list, which reads as "".
  if (entries_.size() == 1 && entries_.begin()->empty()) return "\"\"";
  return common::commaText(entries());
}

}  // namespace contaxa
