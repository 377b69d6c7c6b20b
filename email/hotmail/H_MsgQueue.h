// H_MsgQueue.h - the Hotmail client's queue of messages to filter, oldest
// first. The client thread puts, the filter thread takes; every operation
// holds the queue's lock.
//
//   q.put(message);
//   if (q.waitNotEmpty(rt::Millis(1000))) filter(q.get());
#ifndef EMAIL_HOTMAIL_H_MSGQUEUE_H
#define EMAIL_HOTMAIL_H_MSGQUEUE_H

#include <memory>

#include "cindral/CindralMessage.h"
#include "email/rt/MsgQueue.h"

namespace email::hotmail {

using H_MsgQueue = rt::MsgQueue<std::shared_ptr<cindral::CindralMessage>>;

}  // namespace email::hotmail

#endif  // EMAIL_HOTMAIL_H_MSGQUEUE_H
