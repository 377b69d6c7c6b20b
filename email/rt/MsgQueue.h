// MsgQueue.h - an unbounded first-in first-out queue between two threads,
// whose waits notice the waiting thread's interrupt.
//
//   rt::MsgQueue<std::shared_ptr<Msg>> q;
//   q.put(msg);
//   if (auto m = q.get()) ...               // oldest first; empty value when none
//   auto m = q.waitGet(rt::Millis(1000));   // waits up to 1 s; an interrupt ends it
//
// Safe for any number of producers and consumers; every operation holds the
// queue's lock.
#ifndef EMAIL_RT_MSGQUEUE_H
#define EMAIL_RT_MSGQUEUE_H

#include <condition_variable>
#include <deque>
#include <mutex>

#include "email/rt/Interrupt.h"

namespace email::rt {

template <typename T>
class MsgQueue {
 public:
  using Msg = T;

  void put(T m) {
    {
      std::lock_guard<std::mutex> lk(m_);
      list_.push_back(std::move(m));
    }
    cv_.notify_all();
  }
  // get removes and gives the oldest entry; an empty T when there is none.
  T get() {
    std::lock_guard<std::mutex> lk(m_);
    return takeLocked();
  }
  bool isEmpty() const {
    std::lock_guard<std::mutex> lk(m_);
    return list_.empty();
  }
  size_t size() const {
    std::lock_guard<std::mutex> lk(m_);
    return list_.size();
  }
  // clear drops every waiting entry; gives how many there were.
  size_t clear() {
    std::lock_guard<std::mutex> lk(m_);
    size_t n = list_.size();
    list_.clear();
    return n;
  }
  // waitNotEmpty waits up to timeout on the calling thread's interrupt;
  // false when the time ran out or the wait was interrupted (the interrupt
  // is then consumed).
  bool waitNotEmpty(Millis timeout) {
    std::unique_lock<std::mutex> lk(m_);
    return current().waitFor(lk, cv_, timeout, [&] { return !list_.empty(); }) == Interrupt::Wait::Ready;
  }
  // waitGet is get, waiting up to timeout for an entry on the calling
  // thread's interrupt; an empty T after the time-out or an interrupt (the
  // interrupt is then left pending for the caller's next wait).
  T waitGet(Millis timeout) {
    std::unique_lock<std::mutex> lk(m_);
    Interrupt& intr = current();
    if (intr.waitFor(lk, cv_, timeout, [&] { return !list_.empty(); }) == Interrupt::Wait::Interrupted) {
      intr.interrupt();
      return T{};
    }
    return takeLocked();
  }

 private:
  T takeLocked() {
    if (list_.empty()) return T{};
    T m = std::move(list_.front());
    list_.pop_front();
    return m;
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> list_;
};

}  // namespace email::rt

#endif  // EMAIL_RT_MSGQUEUE_H
