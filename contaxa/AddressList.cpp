#include "contaxa/AddressList.h"

#include <algorithm>

#include "common/CommaText.h"
#include "common/Cp1252.h"

namespace contaxa {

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
  auto at = std::lower_bound(entries_.begin(), entries_.end(), entry,
                             [](const std::string& x, const std::string& y) { return compareNoCase(x, y) < 0; });
  if (at != entries_.end() && compareNoCase(*at, entry) == 0) return false;
  entries_.insert(at, std::move(entry));
  return true;
}

std::string AddressList::commaText() const {
  if (entries_.size() == 1 && entries_[0].empty()) return "\"\"";
  return common::commaText(entries_);
}

}  // namespace contaxa
