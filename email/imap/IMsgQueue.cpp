/*
 * Keeps ImapMessagePtr values in a mutex-guarded list, oldest at the front, with a condition
 * variable that put signals after releasing the lock. get and waitGet both take from the front and
 * give null when nothing is there; waitGet waits through the current thread's rt::Interrupt.
 */
#include "email/imap/IMsgQueue.h"

namespace email::imap {

void IMsgQueue::put(ImapMessagePtr msg) {
  {
    std::lock_guard<std::mutex> g(m_);
    list_.push_back(std::move(msg));
  }
  cv_.notify_all();
}

bool IMsgQueue::isEmpty() const {
  std::lock_guard<std::mutex> g(m_);
  return list_.empty();
}

size_t IMsgQueue::size() const {
  std::lock_guard<std::mutex> g(m_);
  return list_.size();
}

ImapMessagePtr IMsgQueue::get() {
  std::lock_guard<std::mutex> g(m_);
  if (list_.empty()) return nullptr;
  ImapMessagePtr m = std::move(list_.front());
  list_.pop_front();
  return m;
}

ImapMessagePtr IMsgQueue::waitGet(rt::Millis timeout) {
  std::unique_lock<std::mutex> lk(m_);
  rt::Interrupt& intr = rt::current();
  auto r = intr.waitFor(lk, cv_, timeout, [this] { return !list_.empty(); });
  if (r == rt::Interrupt::Wait::Interrupted) {
    intr.interrupt();  // keep it for the caller's loop
    return nullptr;
  }
  // A timed-out wait may leave the list still empty, so it is checked again here.
  if (list_.empty()) return nullptr;
  ImapMessagePtr m = std::move(list_.front());
  list_.pop_front();
  return m;
}

size_t IMsgQueue::clear() {
  std::lock_guard<std::mutex> g(m_);
  size_t n = list_.size();
  list_.clear();
  return n;
}

}  // namespace email::imap
