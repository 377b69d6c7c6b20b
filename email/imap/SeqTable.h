// SeqTable.h - a selected folder's message sequence numbers and their UIDs,
// as the server's EXISTS, EXPUNGE and FETCH answers make them known.
//
// A server may expunge from the middle of the folder as often as it likes,
// and may swing the message count between nothing and a million from one
// line to the next, so no step may cost in proportion to the table: the
// messages are kept in order in a balanced tree (a treap with random
// priorities, keyed by position) whose nodes are either one message of known
// UID or a run of messages whose UIDs are not known yet. A count that grows
// adds one run, a count that shrinks cuts the tree at that position, and
// learning or expunging a message inside a run splits off that one message.
// Every step is logarithmic in the table's size (amortised: a cut gives back
// nodes that earlier steps made), and a table never holds more nodes than
// messages.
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
#include <functional>
#include <utility>
#include <vector>

namespace email::imap {

class SeqTable {
 public:
  SeqTable();
  // size: how many messages the folder holds.
  size_t size() const { return nodes_[root_].total; }
  bool empty() const { return size() == 0; }
  void clear();
  // resize: the folder holds n messages (at most UINT32_MAX); new ones come
  // last with UID 0 (not known yet), surplus ones are cut from the end, and
  // cut(uid) is called for each of those whose UID was known.
  void resize(size_t n, const std::function<void(uint32_t)>& cut = nullptr);
  // uidAt: the UID of message seq (1 to size()), 0 while unknown. A seq
  // out of that range reads 0, and setUid and erase leave the table as it is.
  uint32_t uidAt(size_t seq) const;
  void setUid(size_t seq, uint32_t uid);
  // erase removes message seq (1 to size()); the ones after it move up by
  // one. Gives its UID (0 when unknown).
  uint32_t erase(size_t seq);
  // forEach calls fn(uid) for every message in sequence order.
  template <class Fn>
  void forEach(Fn&& fn) const {
    walk([&](const Node& n) {
      for (uint32_t k = 0; k < n.len; ++k) fn(n.uid);
      return true;
    });
  }
  // firstUnknown: the sequence number of the first message whose UID is not
  // known, size() + 1 when all are.
  size_t firstUnknown() const;

 private:
  struct Node {
    uint32_t uid = 0;    // 0: a run of len messages whose UIDs are not known
    uint32_t len = 0;    // messages in this node: 1 when the UID is known
    uint32_t total = 0;  // messages in this node's subtree
    uint32_t prio = 0;   // a parent's priority is at least its children's
    uint32_t left = 0, right = 0;  // 0: none (nodes_[0] is an empty stand-in)
  };

  // walk calls visit(node) for every node in sequence order until it says
  // false.
  template <class Visit>
  void walk(Visit&& visit) const {
    std::vector<uint32_t> path;
    uint32_t t = root_;
    while (t || !path.empty()) {
      for (; t; t = nodes_[t].left) path.push_back(t);
      t = path.back();
      path.pop_back();
      if (!visit(nodes_[t])) return;
      t = nodes_[t].right;
    }
  }
  uint32_t make(uint32_t uid, uint32_t len);
  void update(uint32_t t);
  // split cuts tree t after its first k messages (a run is cut in two where
  // k falls inside it): the first part, then the rest.
  std::pair<uint32_t, uint32_t> split(uint32_t t, size_t k);
  uint32_t merge(uint32_t a, uint32_t b);
  // insert puts node x into tree t with pos messages before it.
  uint32_t insert(uint32_t t, size_t pos, uint32_t x);
  // remove takes the node of message k (0-based, a node of one message) out
  // of tree t.
  uint32_t remove(uint32_t t, size_t k);
  // shrink takes by messages from the run that holds message seq (the run
  // keeps at least one).
  void shrink(size_t seq, uint32_t by);
  // release gives the nodes of tree t back, calling cut(uid) for each
  // message of known UID among them.
  void release(uint32_t t, const std::function<void(uint32_t)>& cut);
  // find: the node holding message seq, and where seq falls in it (0-based).
  std::pair<uint32_t, uint32_t> find(size_t seq) const;

  std::vector<Node> nodes_;
  std::vector<uint32_t> free_;  // nodes given back, made again first
  uint32_t root_ = 0;
  uint32_t rng_;  // the priorities' generator, seeded anew for every table
};

}  // namespace email::imap

#endif  // EMAIL_IMAP_SEQTABLE_H
