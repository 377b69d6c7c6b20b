/*
 * Implements the per-thread interrupt and the choice of sleeper. g_sleeper holds the sleeper a
 * test installed, or null, which selects the real one. t_bound holds the interrupt a service
 * thread bound; any other thread falls back to a thread_local one. interrupt sets pending_ under
 * m_, wakes a condition variable that waitFor registered, runs the wakers, and then wakes the
 * sleepReal wait on cv_.
 */
#include "email/rt/Interrupt.h"

#include <atomic>
#include <thread>
#include <vector>

namespace email::rt {

namespace {

// The real sleeper is created once and never destroyed, so daemon threads can still sleep while
// the process ends.
class RealSleeper final : public Sleeper {
 public:
  bool sleepFor(Interrupt& intr, Millis d) override { return intr.sleepReal(d); }
  int64_t nowMs() override {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }
};

std::atomic<Sleeper*> g_sleeper{nullptr};
thread_local Interrupt* t_bound = nullptr;

}  // namespace

Sleeper& realSleeper() {
  // Never destroyed: daemon threads may still sleep while the process ends.
  static auto* real = new RealSleeper();
  return *real;
}

Sleeper& sleeper() {
  Sleeper* s = g_sleeper.load();
  return s ? *s : realSleeper();
}

void setSleeper(Sleeper* s) { g_sleeper.store(s); }

void Interrupt::interrupt() {
  std::vector<std::function<void()>> wakers;
  {
    std::lock_guard<std::mutex> g(m_);
    pending_ = true;
    if (foreignCv_) foreignCv_->notify_all();
    // Wakers run while m_ is held. A waker that calls back into this Interrupt would block on m_.
    for (auto& [id, fn] : wakers_) fn();
  }
  cv_.notify_all();
}

bool Interrupt::pending() const {
  std::lock_guard<std::mutex> g(m_);
  return pending_;
}

bool Interrupt::testAndClear() {
  std::lock_guard<std::mutex> g(m_);
  bool was = pending_;
  pending_ = false;
  return was;
}

bool Interrupt::sleepReal(Millis d) {
  std::unique_lock<std::mutex> lk(m_);
  // Because the predicate checks pending_, an interrupt raised before the call makes the wait
  // return at once. Either way the interrupt is used up.
  bool hit = cv_.wait_for(lk, d, [this] { return pending_; });
  if (hit) {
    pending_ = false;
    return false;
  }
  return true;
}

void Interrupt::registerWait(std::condition_variable* cv) {
  std::lock_guard<std::mutex> g(m_);
  foreignCv_ = cv;
}

int Interrupt::addWaker(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(m_);
  int id = nextWaker_++;
  wakers_.emplace(id, std::move(fn));
  return id;
}

void Interrupt::removeWaker(int id) {
  std::lock_guard<std::mutex> g(m_);
  wakers_.erase(id);
}

Interrupt& current() {
  if (t_bound) return *t_bound;
  // A thread that was not started as a service thread: an interrupt of its
  // own, alive as long as the thread.
  thread_local Interrupt own;
  return own;
}

void bindCurrent(Interrupt* intr) { t_bound = intr; }

bool sleepFor(Millis d) { return sleeper().sleepFor(current(), d); }

void sleepUninterrupted(Millis d) {
  // The deadline is fixed once at the start. For example, a 500 ms sleep interrupted at 200 ms
  // loses that interrupt and sleeps the remaining 300 ms.
  int64_t end = nowMs() + d.count();
  for (;;) {
    int64_t left = end - nowMs();
    if (left <= 0) return;
    if (sleeper().sleepFor(current(), Millis(left))) return;
  }
}

}  // namespace email::rt
