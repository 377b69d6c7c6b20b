// SubstringIndex.h - a growing text that answers "does it contain this?" in
// time linear in the question, whatever the text's length.
//
// The link and host lists skip an entry that the list already contains as a
// substring; a plain search over the growing list is quadratic in the number
// of links, which mail content controls. This is a suffix automaton over the
// appended bytes.
//
//   SubstringIndex idx;
//   idx.append("http://a.example/\r\n");
//   idx.contains("a.example");   // true
#ifndef EMAIL_FILTER_SUBSTRINGINDEX_H
#define EMAIL_FILTER_SUBSTRINGINDEX_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace email::filter {

class SubstringIndex {
 public:
  SubstringIndex();
  // append adds bytes at the end of the text.
  void append(std::string_view bytes);
  // contains: needle occurs in the text (the empty needle always does).
  bool contains(std::string_view needle) const;
  // text: everything appended so far.
  const std::string& text() const { return text_; }

 private:
  void extend(unsigned char c);
  int32_t next(int32_t state, unsigned char c) const;
  void setNext(int32_t state, unsigned char c, int32_t to);

  struct Edge {
    unsigned char byte;
    int32_t to;
  };
  // Most states have one or two edges: those sit in the state itself, more
  // go to an overflow list in extra_ (index, or -1).
  struct State {
    int32_t len;
    int32_t link;
    int32_t to[2] = {-1, -1};
    unsigned char byte[2] = {0, 0};
    int32_t extra = -1;
  };
  std::vector<State> states_;
  std::vector<std::vector<Edge>> extra_;
  int32_t last_ = 0;
  std::string text_;
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_SUBSTRINGINDEX_H
