// SubstringIndex.cpp - an incremental suffix automaton.
#include "email/filter/SubstringIndex.h"

namespace email::filter {

SubstringIndex::SubstringIndex() { states_.push_back({0, -1, {}}); }

int32_t SubstringIndex::next(int32_t state, unsigned char c) const {
  for (const Edge& e : states_[state].edges) {
    if (e.byte == c) return e.to;
  }
  return -1;
}

void SubstringIndex::setNext(int32_t state, unsigned char c, int32_t to) {
  for (Edge& e : states_[state].edges) {
    if (e.byte == c) {
      e.to = to;
      return;
    }
  }
  states_[state].edges.push_back({c, to});
}

void SubstringIndex::extend(unsigned char c) {
  int32_t cur = static_cast<int32_t>(states_.size());
  states_.push_back({states_[last_].len + 1, -1, {}});
  int32_t p = last_;
  while (p != -1 && next(p, c) == -1) {
    setNext(p, c, cur);
    p = states_[p].link;
  }
  if (p == -1) {
    states_[cur].link = 0;
  } else {
    int32_t q = next(p, c);
    if (states_[p].len + 1 == states_[q].len) {
      states_[cur].link = q;
    } else {
      int32_t clone = static_cast<int32_t>(states_.size());
      State copy{states_[p].len + 1, states_[q].link, states_[q].edges};
      states_.push_back(std::move(copy));
      while (p != -1 && next(p, c) == q) {
        setNext(p, c, clone);
        p = states_[p].link;
      }
      states_[q].link = clone;
      states_[cur].link = clone;
    }
  }
  last_ = cur;
}

void SubstringIndex::append(std::string_view bytes) {
  text_.append(bytes);
  for (char c : bytes) extend(static_cast<unsigned char>(c));
}

bool SubstringIndex::contains(std::string_view needle) const {
  int32_t s = 0;
  for (char c : needle) {
    s = next(s, static_cast<unsigned char>(c));
    if (s == -1) return false;
  }
  return true;
}

}  // namespace email::filter
