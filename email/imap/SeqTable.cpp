/*
 * Keeps a folder's sequence numbers and UIDs in a treap stored in `nodes_`, where children are
 * indices and index 0 is an empty node with `total` 0, so no lookup needs a null check. `make`
 * takes freed indices first, and every node's `total` is kept equal to its `len` plus its
 * children's totals by calling `update` after its children change. Lookups go down from `root_` by
 * comparing a 0-based position with the left subtree's `total`. `split` and `merge` reshape the
 * tree, and the public calls reassign `root_` to whatever they return.
 */
#include "email/imap/SeqTable.h"

#include <random>

namespace email::imap {

// The `| 1` keeps the seed nonzero, since xorshift stays at zero forever once it is zero.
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
  // A new node has no children, so its `total` equals its `len`.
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
  // With k equal to `before`, the cut falls just before t, so t and its right subtree all go into
  // the rest.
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
  // The tail is made with UID 0, so only a run (UID 0) may be cut here.
  uint32_t tail = make(0, nodes_[t].len - head);
  nodes_[t].len = head;
  uint32_t right = nodes_[t].right;
  nodes_[t].right = 0;
  update(t);
  return {t, merge(tail, right)};
}

// All of a must come before all of b; the node with the higher priority becomes the root, so the
// heap order holds.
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

uint32_t SeqTable::insert(uint32_t t, size_t pos, uint32_t x) {
  if (!t) return x;
  size_t before = nodes_[nodes_[t].left].total;
  // Going deeper stops once x outranks t, or once pos would cut t's run, because x cannot then sit
  // below t.
  if (nodes_[x].prio > nodes_[t].prio || (pos > before && pos < before + nodes_[t].len)) {
    auto [a, b] = split(t, pos);
    return merge(merge(a, x), b);
  }
  if (pos <= before) {
    uint32_t l = insert(nodes_[t].left, pos, x);
    nodes_[t].left = l;
  } else {
    uint32_t r = insert(nodes_[t].right, pos - before - nodes_[t].len, x);
    nodes_[t].right = r;
  }
  update(t);
  return t;
}

// The node found is dropped whole, whatever its `len`; `erase` adds its index to `free_` itself.
uint32_t SeqTable::remove(uint32_t t, size_t k) {
  size_t before = nodes_[nodes_[t].left].total;
  if (k < before) {
    uint32_t l = remove(nodes_[t].left, k);
    nodes_[t].left = l;
  } else if (k >= before + nodes_[t].len) {
    uint32_t r = remove(nodes_[t].right, k - before - nodes_[t].len);
    nodes_[t].right = r;
  } else {
    return merge(nodes_[t].left, nodes_[t].right);
  }
  update(t);
  return t;
}

void SeqTable::shrink(size_t seq, uint32_t by) {
  // Every node on the way down to the run holds that many less.
  size_t k = seq - 1;
  for (uint32_t x = root_;;) {
    Node& n = nodes_[x];
    // Totals are lowered on the way down, before the run is reached, so the walk must end in a run
    // of more than `by` messages.
    n.total -= by;
    size_t before = nodes_[n.left].total;
    if (k < before) {
      x = n.left;
    } else if (k < before + n.len) {
      n.len -= by;
      return;
    } else {
      k -= before + n.len;
      x = n.right;
    }
  }
}

void SeqTable::release(uint32_t t, const std::function<void(uint32_t)>& cut) {
  if (!t) return;
  // The free list is the walk's own queue: what is on it is visited once.
  size_t at = free_.size();
  free_.push_back(t);
  // Each index reached is marked free at the moment it is pushed, so no separate list is needed.
  for (; at < free_.size(); ++at) {
    const Node& n = nodes_[free_[at]];
    if (n.uid && cut) cut(n.uid);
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

void SeqTable::resize(size_t n, const std::function<void(uint32_t)>& cut) {
  size_t now = size();
  if (n > now) {
    root_ = merge(root_, make(0, uint32_t(n - now)));
  } else if (n < now) {
    auto [keep, rest] = split(root_, n);
    root_ = keep;
    release(rest, cut);
  }
}

// An out-of-range seq finds node 0, whose `uid` is 0.
uint32_t SeqTable::uidAt(size_t seq) const { return nodes_[find(seq).first].uid; }

void SeqTable::setUid(size_t seq, uint32_t uid) {
  auto [t, at] = find(seq);
  if (!t) return;
  uint32_t len = nodes_[t].len;
  if (len == 1) {
    nodes_[t].uid = uid;
    return;
  }
  if (uid == 0) return;  // unknown already
  // Learnt inside a run: the run keeps the messages before it (or, when it
  // is the run's first, becomes it), and what follows is a run of its own.
  if (at == 0) {
    shrink(seq, len - 1);
    nodes_[t].uid = uid;
    root_ = insert(root_, seq, make(0, len - 1));
    return;
  }
  // Example: a run of 5 at seq 3–7 with setUid(5, 42) gives at 2. The run shrinks to 2 messages
  // (seq 3–4), the new UID node goes in with 4 messages before it (seq 5), and a run of 2 follows
  // it (seq 6–7).
  shrink(seq, len - at);
  root_ = insert(root_, seq - 1, make(uid, 1));
  if (len - at > 1) root_ = insert(root_, seq, make(0, len - at - 1));
}

uint32_t SeqTable::erase(size_t seq) {
  uint32_t t = find(seq).first;
  if (!t) return 0;
  // A message in a run has no UID to give back, so shrinking the run by one is enough.
  if (nodes_[t].len > 1) {
    shrink(seq, 1);
    return 0;
  }
  uint32_t uid = nodes_[t].uid;
  root_ = remove(root_, seq - 1);
  free_.push_back(t);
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
    // Every known node holds one message, so seq counts messages up to the first unknown run.
    seq += n.len;
    return true;
  });
  return found ? seq : size() + 1;
}

}  // namespace email::imap
