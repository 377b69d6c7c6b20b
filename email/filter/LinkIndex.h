// LinkIndex.h - the growing list of links (each followed by CR LF) that
// answers "does the list contain this link anywhere?" exactly as a search of
// the whole text would, in memory that grows with the number of links, not
// with their length.
//
// A link begins "http://" (any case) and holds at most one line end, as its
// last byte. Such a link can only occur inside one entry and its CR LF,
// starting at a place where that entry reads "http://" (any case); those
// places are kept sorted by what follows them up to the entry's end, so a
// question is one ordered lookup. A question of another shape, or hostile
// text that makes the comparisons too long, moves the index over to a
// SubstringIndex of the whole text, which answers every question.
//
//   LinkIndex idx;
//   idx.add("http://a.example/");          // the text is now "http://a.example/\r\n"
//   idx.contains("http://a.exam");         // true
#ifndef EMAIL_FILTER_LINKINDEX_H
#define EMAIL_FILTER_LINKINDEX_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "email/filter/SubstringIndex.h"

namespace email::filter {

class LinkIndex {
 public:
  LinkIndex();
  // add appends entry and CR LF to the text.
  void add(std::string_view entry);
  // reserve: room for n bytes of text at once (only the bytes written
  // become memory; growing step by step leaves the smaller blocks behind).
  void reserve(size_t n) { text_.reserve(n); }
  // contains: needle occurs in the text.
  bool contains(std::string_view needle);
  const std::string& text() const { return text_; }
  // general: the index has moved over to the whole-text search (tests).
  bool general() const { return whole_ != nullptr; }

 private:
  struct Place {
    uint32_t begin;  // where "http://" starts
    uint32_t end;    // the end of its entry, CR LF included
  };
  // Orders places by their text, and a needle against them; counts the bytes
  // it compares.
  struct Order {
    using is_transparent = void;
    const LinkIndex* owner;
    bool operator()(const Place& a, const Place& b) const;
    bool operator()(const Place& a, std::string_view b) const;
    bool operator()(std::string_view a, const Place& b) const;
    bool less(std::string_view x, std::string_view y) const;
  };
  std::string_view view(const Place& p) const {
    return std::string_view(text_).substr(p.begin, p.end - p.begin);
  }
  bool fitsShape(std::string_view needle) const;
  void becomeGeneral();

  std::string text_;
  std::set<Place, Order> places_;
  mutable uint64_t compared_ = 0;
  std::unique_ptr<SubstringIndex> whole_;
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_LINKINDEX_H
