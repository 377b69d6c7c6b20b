#include "email/imap/SeqTable.h"

#include <random>

namespace email::imap {

SeqTable::SeqTable() : nodes_(1), rng_(std::random_device{}() | 1) {}

void SeqTable::clear() {
  nodes_.assign(1, Node{});
  free_.clear();
  root_ = 0;
}

uint32_t SeqTable::make(uint32_t uid, uint32_t len) {
  // xorshift32: priorities the server cannot foresee, so no order of its
  // answers can make the tree deep.
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  Node n;
  n.uid = uid;
  n.len = len;
  n.total = len;
  n.prio = rng_;
  if (free_.empty()) {
    nodes_.push_back(n);
    return uint32_t(nodes_.size() - 1);
  }
  uint32_t t = free_.back();
  free_.pop_back();
  nodes_[t] = n;
  return t;
}

void SeqTable::update(uint32_t t) {
  Node& n = nodes_[t];
  n.total = n.len + nodes_[n.left].total + nodes_[n.right].total;
}

std::pair<uint32_t, uint32_t> SeqTable::split(uint32_t t, size_t k) {
  if (!t) return {0, 0};
  size_t before = nodes_[nodes_[t].left].total;
  if (k <= before) {
    auto [a, b] = split(nodes_[t].left, k);
    nodes_[t].left = b;
    update(t);
    return {a, t};
  }
  if (k >= before + nodes_[t].len) {
    auto [a, b] = split(nodes_[t].right, k - before - nodes_[t].len);
    nodes_[t].right = a;
    update(t);
    return {t, b};
  }
  // k falls inside this run: its tail becomes a node of its own.
  uint32_t head = uint32_t(k - before);
  uint32_t tail = make(0, nodes_[t].len - head);
  nodes_[t].len = head;
  uint32_t right = nodes_[t].right;
  nodes_[t].right = 0;
  update(t);
  return {t, merge(tail, right)};
}

uint32_t SeqTable::merge(uint32_t a, uint32_t b) {
  if (!a) return b;
  if (!b) return a;
  if (nodes_[a].prio > nodes_[b].prio) {
    uint32_t r = merge(nodes_[a].right, b);
    nodes_[a].right = r;
    update(a);
    return a;
  }
  uint32_t l = merge(a, nodes_[b].left);
  nodes_[b].left = l;
  update(b);
  return b;
}

void SeqTable::release(uint32_t t) {
  if (!t) return;
  // The free list is the walk's own queue: what is on it is visited once.
  size_t at = free_.size();
  free_.push_back(t);
  for (; at < free_.size(); ++at) {
    const Node& n = nodes_[free_[at]];
    if (n.left) free_.push_back(n.left);
    if (n.right) free_.push_back(n.right);
  }
}

std::pair<uint32_t, uint32_t> SeqTable::find(size_t seq) const {
  if (seq == 0 || seq > size()) return {0, 0};
  uint32_t t = root_;
  size_t k = seq - 1;
  for (;;) {
    const Node& n = nodes_[t];
    size_t before = nodes_[n.left].total;
    if (k < before) {
      t = n.left;
    } else if (k < before + n.len) {
      return {t, uint32_t(k - before)};
    } else {
      k -= before + n.len;
      t = n.right;
    }
  }
}

void SeqTable::resize(size_t n) {
  size_t now = size();
  if (n > now) {
    root_ = merge(root_, make(0, uint32_t(n - now)));
  } else if (n < now) {
    auto [keep, cut] = split(root_, n);
    root_ = keep;
    release(cut);
  }
}

uint32_t SeqTable::uidAt(size_t seq) const { return nodes_[find(seq).first].uid; }

void SeqTable::setUid(size_t seq, uint32_t uid) {
  uint32_t t = find(seq).first;
  if (!t) return;
  if (nodes_[t].len == 1) {
    nodes_[t].uid = uid;
    return;
  }
  if (uid == 0) return;  // unknown already
  auto [before, rest] = split(root_, seq - 1);
  auto [one, after] = split(rest, 1);
  nodes_[one].uid = uid;
  root_ = merge(merge(before, one), after);
}

uint32_t SeqTable::erase(size_t seq) {
  uint32_t t = find(seq).first;
  if (!t) return 0;
  if (nodes_[t].len > 1) {
    // One message less in a run: every node on the way down holds one less.
    size_t k = seq - 1;
    for (uint32_t x = root_;;) {
      Node& n = nodes_[x];
      --n.total;
      size_t before = nodes_[n.left].total;
      if (k < before) {
        x = n.left;
      } else if (k < before + n.len) {
        --n.len;
        return 0;
      } else {
        k -= before + n.len;
        x = n.right;
      }
    }
  }
  auto [before, rest] = split(root_, seq - 1);
  auto [one, after] = split(rest, 1);
  uint32_t uid = nodes_[one].uid;
  release(one);
  root_ = merge(before, after);
  return uid;
}

size_t SeqTable::firstUnknown() const {
  size_t seq = 1;
  bool found = false;
  walk([&](const Node& n) {
    if (n.uid == 0) {
      found = true;
      return false;
    }
    seq += n.len;
    return true;
  });
  return found ? seq : size() + 1;
}

}  // namespace email::imap
