#include "email/imap/SeqTable.h"

namespace email::imap {

namespace {

size_t lowbit(size_t i) { return i & (~i + 1); }

}  // namespace

void SeqTable::clear() {
  uid_.clear();
  dead_.clear();
  tree_.assign(1, 0);
  live_ = 0;
}

void SeqTable::build() {
  tree_.assign(uid_.size() + 1, 0);
  for (size_t i = 1; i <= uid_.size(); ++i) {
    tree_[i] += live(i - 1) ? 1 : 0;
    size_t up = i + lowbit(i);
    if (up <= uid_.size()) tree_[up] += tree_[i];
  }
}

void SeqTable::pack() {
  size_t to = 0;
  for (size_t s = 0; s < uid_.size(); ++s)
    if (!dead_[s]) uid_[to++] = uid_[s];
  uid_.resize(to);
  dead_.clear();
  build();
}

void SeqTable::append(size_t count) {
  live_ += count;
  // A growth larger than the table is cheaper built anew than node by node.
  if (count > uid_.size()) {
    uid_.resize(uid_.size() + count, 0);
    if (!dead_.empty()) dead_.resize(uid_.size(), false);
    build();
    return;
  }
  for (size_t k = 0; k < count; ++k) {
    uid_.push_back(0);
    if (!dead_.empty()) dead_.push_back(false);
    // The new node covers (i - lowbit(i), i]: itself and the nodes below it.
    size_t i = uid_.size();
    uint32_t sum = 1;
    for (size_t j = 1; j < lowbit(i); j <<= 1) sum += tree_[i - j];
    tree_.push_back(sum);
  }
}

void SeqTable::resize(size_t n) {
  if (n > live_) {
    append(n - live_);
    return;
  }
  if (n == live_) return;
  size_t keep = n == 0 ? 0 : slotOf(n) + 1;
  uid_.resize(keep);
  tree_.resize(keep + 1);  // a node depends on the slots before it only
  live_ = n;
  if (live_ == uid_.size()) dead_.clear();
  else dead_.resize(keep);
}

size_t SeqTable::slotOf(size_t seq) const {
  if (dead_.empty()) return seq - 1;
  size_t pos = 0;
  size_t step = 1;
  while (step * 2 <= uid_.size()) step *= 2;
  size_t rest = seq;
  for (; step > 0; step >>= 1) {
    if (pos + step <= uid_.size() && tree_[pos + step] < rest) {
      pos += step;
      rest -= tree_[pos];
    }
  }
  return pos;  // the slot after the last one with fewer than seq live before it
}

uint32_t SeqTable::erase(size_t seq) {
  if (dead_.empty()) dead_.assign(uid_.size(), false);
  size_t slot = slotOf(seq);
  uint32_t uid = uid_[slot];
  dead_[slot] = true;
  for (size_t i = slot + 1; i <= uid_.size(); i += lowbit(i)) --tree_[i];
  --live_;
  size_t dead = uid_.size() - live_;
  if (dead > live_ + 64) pack();
  return uid;
}

size_t SeqTable::firstUnknown() const {
  size_t seq = 0;
  for (size_t s = 0; s < uid_.size(); ++s) {
    if (!live(s)) continue;
    ++seq;
    if (uid_[s] == 0) return seq;
  }
  return live_ + 1;
}

}  // namespace email::imap
