// SubstringIndex.cpp - an incremental suffix automaton.
#include "email/filter/SubstringIndex.h"

namespace email::filter {

// State 0 is the root: length 0 and link -1. That -1 link is what ends every suffix-link walk in
// extend() and setNext's callers.
SubstringIndex::SubstringIndex() { states_.push_back(State{0, -1}); }

// Looks in the two inline slots first, then in the state's overflow list, and gives -1 when no
// edge carries c. An inline slot counts only when its target is not -1, so the zero byte of an
// unused slot never matches.
int32_t SubstringIndex::next(int32_t state, unsigned char c) const {
  const State& s = states_[state];
  for (int i = 0; i < 2; ++i) {
    if (s.to[i] != -1 && s.byte[i] == c) return s.to[i];
  }
  if (s.extra >= 0) {
    for (const Edge& e : extra_[static_cast<size_t>(s.extra)]) {
      if (e.byte == c) return e.to;
    }
  }
  return -1;
}

// An existing edge for c is overwritten first, so a state never holds two edges for one byte.
// Otherwise the first free inline slot is used, then the overflow list.
void SubstringIndex::setNext(int32_t state, unsigned char c, int32_t to) {
  State& s = states_[state];
  for (int i = 0; i < 2; ++i) {
    if (s.to[i] != -1 && s.byte[i] == c) {
      s.to[i] = to;
      return;
    }
  }
  if (s.extra >= 0) {
    for (Edge& e : extra_[static_cast<size_t>(s.extra)]) {
      if (e.byte == c) {
        e.to = to;
        return;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (s.to[i] == -1) {
      s.to[i] = to;
      s.byte[i] = c;
      return;
    }
  }
  // The first edge beyond the two inline slots allocates this state's overflow list index.
  if (s.extra < 0) {
    s.extra = static_cast<int32_t>(extra_.size());
    extra_.emplace_back();
  }
  extra_[static_cast<size_t>(s.extra)].push_back({c, to});
}

void SubstringIndex::extend(unsigned char c) {
  // cur stands for the whole text so far, so its length is last_'s length plus one. Its -1 link is
  // a placeholder until the cases below set it.
  int32_t cur = static_cast<int32_t>(states_.size());
  states_.push_back(State{states_[last_].len + 1, -1});
  int32_t p = last_;
  // Every suffix state of the old text that lacks a c edge gets one to cur.
  while (p != -1 && next(p, c) == -1) {
    setNext(p, c, cur);
    p = states_[p].link;
  }
  // No suffix had a c edge, so c is new to the text and cur links to the root.
  if (p == -1) {
    states_[cur].link = 0;
  } else {
    int32_t q = next(p, c);
    if (states_[p].len + 1 == states_[q].len) {
      states_[cur].link = q;
    } else {
      // Cloning case, traced for "ab" then "b". The root's b edge leads to state 2 ("ab", length
      // 2), but only length 1 is wanted. Clone 4 of length 1 takes state 2's edges and link. The
      // root's b edge, and the links of 2 and the new 3, all move to 4.
      int32_t clone = static_cast<int32_t>(states_.size());
      State copy = states_[q];
      copy.len = states_[p].len + 1;
      if (copy.extra >= 0) {
        // The clone gets its own copy of the overflow edges.
        std::vector<Edge> edges = extra_[static_cast<size_t>(copy.extra)];
        copy.extra = static_cast<int32_t>(extra_.size());
        extra_.push_back(std::move(edges));
      }
      states_.push_back(copy);
      // Redirection stops at the first suffix whose c edge no longer reaches q, because shorter
      // suffixes already point elsewhere.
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
  // text_ only serves text(); contains() reads the automaton alone. Each byte is cast to unsigned
  // char so 0x80..0xFF are distinct edges.
  text_.append(bytes);
  for (char c : bytes) extend(static_cast<unsigned char>(c));
}

bool SubstringIndex::contains(std::string_view needle) const {
  // Every path from the root spells a substring of the text. An empty needle skips the loop and is
  // found.
  int32_t s = 0;
  for (char c : needle) {
    s = next(s, static_cast<unsigned char>(c));
    if (s == -1) return false;
  }
  return true;
}

}  // namespace email::filter
