// H_MsgQueue.h - the Hotmail client's queue of messages to filter, oldest
// first. The client thread puts, the filter thread takes; every operation
// holds the queue's lock.
//
// Each entry carries the INBOX and SpamBox folder objects of the poll that
// listed the message: the message is flagged, copied and expunged through
// them, whatever poll the client is at by then.
//
//   q.put({message, inbox, spambox});
//   if (q.waitNotEmpty(rt::Millis(1000))) filter(q.get());
#ifndef EMAIL_HOTMAIL_H_MSGQUEUE_H
#define EMAIL_HOTMAIL_H_MSGQUEUE_H

#include <memory>

#include "cindral/CindralFolder.h"
#include "cindral/CindralMessage.h"
#include "email/rt/MsgQueue.h"

namespace email::hotmail {

struct H_Queued {
  std::shared_ptr<cindral::CindralMessage> message;
  std::shared_ptr<cindral::CindralFolder> inbox;    // the folder it was listed through
  std::shared_ptr<cindral::CindralFolder> spambox;  // SpamBox of the same store (may be null)
  explicit operator bool() const { return message != nullptr; }
};

using H_MsgQueue = rt::MsgQueue<H_Queued>;

}  // namespace email::hotmail

#endif  // EMAIL_HOTMAIL_H_MSGQUEUE_H
