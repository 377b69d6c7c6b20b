// GramIndex.h - a growing text that answers "does it contain this?" exactly,
// in memory a few bytes per byte of text: every place of the text is kept in
// a hash chain by the four bytes that start there, and a question looks only
// at the places of its rarest four bytes. Questions shorter than four bytes
// search the text. When hostile text makes the searches too long the index
// moves over to a SubstringIndex, which answers in time linear in the
// question.
//
//   GramIndex idx;
//   idx.append("www.a.example,");
//   idx.contains("a.exam");   // true
#ifndef EMAIL_FILTER_GRAMINDEX_H
#define EMAIL_FILTER_GRAMINDEX_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "email/filter/SubstringIndex.h"

namespace email::filter {

class GramIndex {
 public:
  void append(std::string_view bytes);
  bool contains(std::string_view needle);
  const std::string& text() const { return text_; }
  // general: the index has moved over to the SubstringIndex (tests).
  bool general() const { return whole_ != nullptr; }

 private:
  size_t bucketAt(size_t place) const;
  void index(size_t place);
  void grow();
  bool overBudget() const;
  void becomeGeneral();

  std::string text_;
  std::vector<int32_t> head_;   // per bucket: the last place, or -1
  std::vector<int32_t> count_;  // per bucket: how many places
  std::vector<int32_t> next_;   // per place: the one before it in its bucket, or -1
  unsigned shift_ = 32;
  uint64_t work_ = 0;
  std::unique_ptr<SubstringIndex> whole_;
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_GRAMINDEX_H
