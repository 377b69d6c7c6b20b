// H_MsgQueue.h - the Hotmail client's queue of messages to filter, oldest
// first. The client thread puts, the filter thread takes; every operation
// holds the queue's lock.
//
//   q.put(message);
//   if (q.waitNotEmpty(rt::Millis(1000))) filter(q.get());
#ifndef EMAIL_HOTMAIL_H_MSGQUEUE_H
#define EMAIL_HOTMAIL_H_MSGQUEUE_H

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "cindral/CindralMessage.h"
#include "email/rt/Interrupt.h"

namespace email::hotmail {

class H_MsgQueue {
 public:
  using Msg = std::shared_ptr<cindral::CindralMessage>;

  void put(Msg m) {
    {
      std::lock_guard<std::mutex> lk(m_);
      list_.push_back(std::move(m));
    }
    cv_.notify_all();
  }
  // get: the oldest message, or null when the queue is empty.
  Msg get() {
    std::lock_guard<std::mutex> lk(m_);
    if (list_.empty()) return nullptr;
    Msg m = std::move(list_.front());
    list_.pop_front();
    return m;
  }
  bool isEmpty() const {
    std::lock_guard<std::mutex> lk(m_);
    return list_.empty();
  }
  size_t size() const {
    std::lock_guard<std::mutex> lk(m_);
    return list_.size();
  }
  // waitNotEmpty waits up to timeout on the calling thread's interrupt;
  // false when the time ran out or the wait was interrupted.
  bool waitNotEmpty(rt::Millis timeout) {
    std::unique_lock<std::mutex> lk(m_);
    return rt::current().waitFor(lk, cv_, timeout, [&] { return !list_.empty(); }) == rt::Interrupt::Wait::Ready;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Msg> list_;
};

}  // namespace email::hotmail

#endif  // EMAIL_HOTMAIL_H_MSGQUEUE_H
