// LinkIndex.cpp - sorted "http://" places, with the whole-text search behind.
#include "email/filter/LinkIndex.h"

#include <algorithm>
#include <limits>

namespace email::filter {
namespace {

constexpr std::string_view kHttp = "http://";

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool httpAt(std::string_view s, size_t i) {
  if (i + kHttp.size() > s.size()) return false;
  for (size_t k = 0; k < 4; ++k) {
    if (lower(s[i + k]) != kHttp[k]) return false;
  }
  return s.compare(i + 4, 3, "://") == 0;
}

// The comparisons may cost this many bytes per byte of text (plus a floor)
// before the whole-text search takes over.
constexpr uint64_t kComparedPerByte = 64;
constexpr uint64_t kComparedFloor = 1 << 20;

}  // namespace

// less: x < y; counts the bytes the comparison looks at, which is what it
// costs (places far into one long entry share most of their text, but
// distinct links part after a few bytes).
bool LinkIndex::Order::less(std::string_view x, std::string_view y) const {
  size_t n = std::min(x.size(), y.size());
  size_t same = size_t(std::mismatch(x.begin(), x.begin() + long(n), y.begin()).first - x.begin());
  owner->compared_ += same + 1;
  if (same < n) return static_cast<unsigned char>(x[same]) < static_cast<unsigned char>(y[same]);
  return x.size() < y.size();
}

bool LinkIndex::Order::operator()(const Place& a, const Place& b) const { return less(owner->view(a), owner->view(b)); }

bool LinkIndex::Order::operator()(const Place& a, std::string_view b) const { return less(owner->view(a), b); }

bool LinkIndex::Order::operator()(std::string_view a, const Place& b) const { return less(a, owner->view(b)); }

LinkIndex::LinkIndex() : places_(Order{this}) {}

bool LinkIndex::fitsShape(std::string_view needle) const {
  if (!httpAt(needle, 0)) return false;
  for (size_t i = 0; i + 1 < needle.size(); ++i) {
    if (isLineEnd(needle[i])) return false;
  }
  return true;
}

void LinkIndex::becomeGeneral() {
  whole_ = std::make_unique<SubstringIndex>();
  whole_->append(text_);
  places_.clear();
}

void LinkIndex::add(std::string_view entry) {
  const size_t begin = text_.size();
  text_.append(entry);
  text_.append("\r\n");
  if (whole_) {
    whole_->append(std::string_view(text_).substr(begin));
    return;
  }
  if (text_.size() > std::numeric_limits<uint32_t>::max()) {
    becomeGeneral();
    return;
  }
  const std::string_view t = text_;
  const uint64_t budget = kComparedFloor + kComparedPerByte * t.size();
  for (size_t i = begin; i + kHttp.size() <= t.size(); ++i) {
    if (!httpAt(t, i)) continue;
    places_.insert(Place{static_cast<uint32_t>(i), static_cast<uint32_t>(t.size())});
    if (compared_ > budget) {
      becomeGeneral();
      return;
    }
  }
}

bool LinkIndex::contains(std::string_view needle) {
  if (needle.empty()) return true;
  if (!whole_ && !fitsShape(needle)) becomeGeneral();
  if (whole_) return whole_->contains(needle);
  auto at = places_.lower_bound(needle);
  return at != places_.end() && view(*at).starts_with(needle);
}

}  // namespace email::filter
