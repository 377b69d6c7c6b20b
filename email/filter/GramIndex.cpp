// GramIndex.cpp - hash chains of four-byte grams.
#include "email/filter/GramIndex.h"

#include <cstring>
#include <limits>

namespace email::filter {
namespace {

constexpr size_t kGram = 4;
// The searches may look at this many bytes per byte of text (plus a floor)
// before the SubstringIndex takes over.
constexpr uint64_t kWorkPerByte = 64;
// The budget is 64 bytes per byte of text plus about one million, so small texts never switch over
// early.
constexpr uint64_t kWorkFloor = 1 << 20;

}  // namespace

size_t GramIndex::bucketAt(size_t place) const {
  uint32_t g;
  std::memcpy(&g, text_.data() + place, kGram);
  // The four bytes are copied to avoid an unaligned read, multiplied by a 32-bit odd constant, and
  // the top bits are kept; with shift_ at 26 that leaves 6 bits for 64 buckets.
  return static_cast<size_t>((g * 2654435761u) >> shift_);
}

void GramIndex::index(size_t place) {
  const size_t b = bucketAt(place);
  next_[place] = head_[b];
  head_[b] = static_cast<int32_t>(place);
  ++count_[b];
}

void GramIndex::grow() {
  // Twice as many buckets as places, rebuilt from the start.
  size_t places = text_.size() + 1 - kGram;
  size_t buckets = 64;
  shift_ = 26;
  while (buckets < 2 * places) {
    buckets *= 2;
    // Each doubling lowers the shift by one, so the bucket count is always 2 to the power of 32
    // minus shift_.
    --shift_;
  }
  // next_ is not cleared here, because the caller indexes every place again and so overwrites each
  // entry.
  head_.assign(buckets, -1);
  count_.assign(buckets, 0);
}

bool GramIndex::overBudget() const { return work_ > kWorkFloor + kWorkPerByte * text_.size(); }

void GramIndex::becomeGeneral() {
  whole_ = std::make_unique<SubstringIndex>();
  whole_->append(text_);
  // The chains are freed; from now on whole_ answers every question.
  head_ = {};
  count_ = {};
  next_ = {};
}

void GramIndex::append(std::string_view bytes) {
  const size_t before = text_.size();
  text_.append(bytes);
  if (whole_) {
    whole_->append(bytes);
    return;
  }
  // Places are kept as int32_t, so a text beyond that range moves to the substring index.
  if (text_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    becomeGeneral();
    return;
  }
  if (text_.size() < kGram) return;
  // Places that were already indexed end at before + 1 - 4: with before 10, places 0 to 6 exist,
  // and indexing starts at 7.
  const size_t from = before + 1 >= kGram ? before + 1 - kGram : 0;  // the first place not yet indexed
  const size_t to = text_.size() + 1 - kGram;
  next_.resize(to);
  // Buckets are kept at least twice the number of places; when they fall short, every chain is
  // rebuilt from scratch.
  if (head_.size() < 2 * to) {
    grow();
    for (size_t p = 0; p < to; ++p) index(p);
    return;
  }
  for (size_t p = from; p < to; ++p) index(p);
}

bool GramIndex::contains(std::string_view needle) {
  if (needle.empty()) return true;
  if (!whole_) {
    // Needles or texts shorter than a gram are searched directly, and the whole text length is
    // charged as work.
    if (needle.size() < kGram || text_.size() < kGram) {
      work_ += text_.size();
      bool found = std::string_view(text_).find(needle) != std::string_view::npos;
      if (overBudget()) becomeGeneral();
      return found;
    }
    // The rarest gram of the needle, by its bucket's count.
    size_t best = 0;
    int32_t fewest = std::numeric_limits<int32_t>::max();
    for (size_t j = 0; j + kGram <= needle.size(); ++j) {
      uint32_t g;
      std::memcpy(&g, needle.data() + j, kGram);
      // Colliding grams share a bucket, so the count is an upper bound on how often this gram
      // occurs.
      const int32_t n = count_[static_cast<size_t>((g * 2654435761u) >> shift_)];
      if (n < fewest) {
        fewest = n;
        best = j;
      }
    }
    work_ += needle.size();
    uint32_t g;
    std::memcpy(&g, needle.data() + best, kGram);
    for (int32_t q = head_[static_cast<size_t>((g * 2654435761u) >> shift_)]; q >= 0; q = next_[static_cast<size_t>(q)]) {
      work_ += needle.size();
      const size_t at = static_cast<size_t>(q);
      // A candidate lines the gram up at offset best in the needle, so it is skipped when the
      // needle would start before the text or run past its end.
      if (at < best || at - best + needle.size() > text_.size()) continue;
      if (std::memcmp(text_.data() + at - best, needle.data(), needle.size()) == 0) return true;
      if (overBudget()) break;
    }
    // When a chain finishes within budget, false is exact; otherwise the broken-off search is
    // answered again by the substring index.
    if (!overBudget()) return false;
    becomeGeneral();
  }
  return whole_->contains(needle);
}

}  // namespace email::filter
