// SeqTable.h - a selected folder's message sequence numbers and their UIDs,
// as the server's EXISTS, EXPUNGE and FETCH answers make them known.
//
// A server may expunge from the middle of the folder as often as it likes, so
// no step may move the whole table: an expunged message's slot is only
// marked, a tree of live counts over the slots finds the n-th live one in
// logarithmic time, and the slots are packed again once the marked ones
// outnumber the live ones. Every step is logarithmic (amortised) in the
// table's size.
//
//   SeqTable t;
//   t.resize(3);            // "* 3 EXISTS": three messages, UIDs unknown (0)
//   t.setUid(2, 42);        // "* 2 FETCH (UID 42)"
//   uint32_t gone = t.erase(1);   // "* 1 EXPUNGE": message 2 is number 1 now
//   t.forEach([](uint32_t uid) { ... });
#ifndef EMAIL_IMAP_SEQTABLE_H
#define EMAIL_IMAP_SEQTABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace email::imap {

class SeqTable {
 public:
  // size: how many messages the folder holds.
  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  void clear();
  // resize: the folder holds n messages; new ones come last with UID 0
  // (not known yet), surplus ones are cut from the end.
  void resize(size_t n);
  // uidAt: the UID of message seq (1 to size()), 0 while unknown.
  uint32_t uidAt(size_t seq) const { return uid_[slotOf(seq)]; }
  void setUid(size_t seq, uint32_t uid) { uid_[slotOf(seq)] = uid; }
  // erase removes message seq (1 to size()); the ones after it move up by
  // one. Gives its UID (0 when unknown).
  uint32_t erase(size_t seq);
  // forEach calls fn(uid) for every message in sequence order.
  template <class Fn>
  void forEach(Fn&& fn) const {
    for (size_t s = 0; s < uid_.size(); ++s)
      if (live(s)) fn(uid_[s]);
  }
  // firstUnknown: the sequence number of the first message whose UID is not
  // known, size() + 1 when all are.
  size_t firstUnknown() const;

 private:
  bool live(size_t slot) const { return dead_.empty() || !dead_[slot]; }
  // slotOf: the slot (0-based) of the seq-th live message.
  size_t slotOf(size_t seq) const;
  void append(size_t count);
  void pack();
  void build();

  std::vector<uint32_t> uid_;   // one slot a message, expunged ones marked in dead_
  std::vector<bool> dead_;      // empty while no slot is dead
  std::vector<uint32_t> tree_ = {0};  // live counts: tree_[i] covers slots (i - lowbit(i), i], 1-based
  size_t live_ = 0;
};

}  // namespace email::imap

#endif  // EMAIL_IMAP_SEQTABLE_H
