// H_Filter.h - the Hotmail client's filter thread.
//
// Takes the queued messages one by one: skips one already filed as good,
// classifies it, hands its source with "X-JunkStats" to the message store
// (taken over from the message, which then holds it no longer),
// leaves its read state as it was, and copies junk into SpamBox before the
// INBOX message goes to deleted items, all through the folders of the poll
// that listed it. A message whose source cannot be read, or whose move to
// SpamBox fails, stays in INBOX for the next poll. A junk message copied
// into SpamBox is remembered until it has left INBOX, also across a kill:
// a later poll, or the next engine, only moves the INBOX message again; it
// never copies it twice.
//
//   auto f = std::make_shared<H_Filter>(client, queue, classifier);
//   f->start();
#ifndef EMAIL_HOTMAIL_H_FILTER_H
#define EMAIL_HOTMAIL_H_FILTER_H

#include <memory>

#include "email/filter/JunkMarks.h"
#include "email/hotmail/HOTMAIL.h"
#include "email/hotmail/H_MsgQueue.h"
#include "email/rt/ServiceThread.h"

namespace email::hotmail {

class H_Filter : public rt::ServiceThread {
 public:
  // kReleaseAbove: after a message this large the free memory goes back to
  // the system.
  static constexpr size_t kReleaseAbove = 1024 * 1024;

  H_Filter(std::weak_ptr<HOTMAIL> owner, std::shared_ptr<H_MsgQueue> q, std::shared_ptr<Classifier> sf);

  // filter: true when the message was handled (or needs nothing); false
  // when stopped or when it stays for the next poll.
  bool filter(const H_MsgQueue::Msg& message);
  // newMsg: the message is not yet filed as good ("MsgStore/H" + QVHash + ".eml").
  bool newMsg(const H_MsgQueue::Msg& message);
  // moveToSpamBox: three attempts, 1 s apart; true when copied and flagged deleted.
  bool moveToSpamBox(const H_MsgQueue::Msg& message);
  static bool wait(int n) { return HOTMAIL::wait(n); }

  // The junk messages (by URI) copied into SpamBox whose INBOX message has
  // not yet gone, kept in the engine's one memory of copies into SpamBox
  // (util::SpamBoxCopies, which outlives a kill): a new client, or a new
  // engine, picks up where the last one stopped. keepCopiedOnly forgets
  // those no longer in a listing.
  static constexpr const char* kCopyKeyPrefix = "hotmail\n";
  static bool wasCopied(const std::string& uri);
  static void keepCopiedOnly(const cindral::MessageList& listed);

 protected:
  void run() override;

 private:
  // retryExpunge: the INBOX message of one already in SpamBox goes to deleted items.
  bool retryExpunge(const H_MsgQueue::Msg& entry);
  bool expungeOne(const H_MsgQueue::Msg& entry);

  std::weak_ptr<HOTMAIL> owner_;
  std::shared_ptr<H_MsgQueue> q_;
  std::shared_ptr<Classifier> sf_;
  filter::JunkMarks marks_;  // this thread's display scaling
};

}  // namespace email::hotmail

#endif  // EMAIL_HOTMAIL_H_FILTER_H
