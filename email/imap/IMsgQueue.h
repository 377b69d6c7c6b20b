// IMsgQueue.h - the INBOX messages waiting for the IMAP filter thread, and
// the form in which the client hands a message over.
//
//   IMsgQueue q;
//   q.put(std::make_shared<ImapMessage>(info));
//   if (auto m = q.get()) ...            // oldest first; null when empty
//   auto m = q.waitGet(rt::Millis(1000));  // waits up to 1 s (an interrupt ends it)
//
// Unbounded and safe for any number of producers and consumers.
#ifndef EMAIL_IMAP_IMSGQUEUE_H
#define EMAIL_IMAP_IMSGQUEUE_H

#include <memory>
#include <optional>

#include "email/imap/ImapStore.h"
#include "email/rt/MsgQueue.h"
#include "email/util/Message.h"

namespace email::imap {

// ImapMessage: one INBOX message: what the store told of it, and its
// header once fetched (with BODY.PEEK, so reading it never sets \Seen).
struct ImapMessage {
  explicit ImapMessage(MsgInfo i) : info(std::move(i)) {}
  MsgInfo info;
  std::optional<util::Message> header;

  // headerOf fetches the header on first use. Not for two threads at once:
  // a message belongs to the client until it is queued, then to the filter.
  const util::Message& headerOf(ImapStore& store) {
    if (!header) header = util::Message::parse(store.headerText(info.uid));
    return *header;
  }
};
using ImapMessagePtr = std::shared_ptr<ImapMessage>;

// IMsgQueue: unbounded, oldest first; waitGet leaves an interrupt pending.
using IMsgQueue = rt::MsgQueue<ImapMessagePtr>;

}  // namespace email::imap

#endif  // EMAIL_IMAP_IMSGQUEUE_H
