// Interrupt.h - the per-thread interrupt and the one sleeper every engine wait goes through.
//
// Each engine thread has one Interrupt. Raising it breaks the thread's current
// or next sleep or wait, which then reports the interruption and uses it up:
//
//   if (!rt::sleepFor(std::chrono::seconds(1))) { /* interrupted */ }
//
// Waits on a condition of another object (a queue, the end of a thread) go
// through waitFor(), which the interrupt wakes as well. Blocking sockets
// register a waker (for example one that shuts the socket down) for as long
// as they block.
//
// Durations go through a Sleeper, sleeps and condition waits alike, which
// unit tests replace by a fake clock.
#ifndef EMAIL_RT_INTERRUPT_H
#define EMAIL_RT_INTERRUPT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace email::rt {

using Millis = std::chrono::milliseconds;

class Interrupt;

// Sleeper: where timed waits and the engine's notion of "now" come from.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // sleepFor waits up to d; false when the wait was interrupted (the
  // interrupt is then used up).
  virtual bool sleepFor(Interrupt& intr, Millis d) = 0;
  // nowMs is a monotonic millisecond count.
  virtual int64_t nowMs() = 0;
  // Condition waits (Interrupt::waitFor) count their time-outs on
  // waitClockMs and wait through waitSlice: on cv, for at most d of that
  // clock (waking early is allowed).
  virtual int64_t waitClockMs() { return nowMs(); }
  virtual void waitSlice(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Millis d) {
    cv.wait_for(lk, d);
  }
};

// The real clock (steady_clock).
Sleeper& realSleeper();
// The sleeper in use; tests install a fake one with setSleeper (nullptr
// puts the real one back).
Sleeper& sleeper();
void setSleeper(Sleeper* s);

class Interrupt {
 public:
  Interrupt() = default;
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  // interrupt raises the interrupt and wakes the thread's wait.
  void interrupt();
  // pending tells whether an interrupt waits to be noticed, without using it up.
  bool pending() const;
  // testAndClear reports and uses up a pending interrupt.
  bool testAndClear();

  // sleepReal waits on the real clock; false when interrupted (used up).
  bool sleepReal(Millis d);

  enum class Wait { Ready, TimedOut, Interrupted };
  // waitFor waits on another object's condition until pred() holds, the
  // time-out passes, or the interrupt is raised (used up). lk must hold the
  // mutex that guards pred and that cv is used with.
  template <class Pred>
  Wait waitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Millis timeout, Pred pred);

  // addWaker registers a function the interrupt calls (quick, no locks of
  // the caller); removeWaker takes it back.
  int addWaker(std::function<void()> fn);
  void removeWaker(int id);

 private:
  void registerWait(std::condition_variable* cv);

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool pending_ = false;
  std::condition_variable* foreignCv_ = nullptr;
  std::map<int, std::function<void()>> wakers_;
  int nextWaker_ = 1;
};

// current is the calling thread's interrupt (service threads get theirs from
// the thread object; any other thread has one of its own).
Interrupt& current();
// bindCurrent makes intr the calling thread's interrupt (thread start-up).
void bindCurrent(Interrupt* intr);

// sleepFor sleeps on the calling thread's interrupt through the sleeper;
// false when interrupted.
bool sleepFor(Millis d);
inline bool sleepSeconds(int n) { return sleepFor(Millis(int64_t(n) * 1000)); }
// sleepUninterrupted sleeps the whole time: an interrupt that arrives during
// the sleep is used up and ignored.
void sleepUninterrupted(Millis d);
// nowMs is the sleeper's monotonic millisecond count.
inline int64_t nowMs() { return sleeper().nowMs(); }

// WakerScope keeps a waker registered on an interrupt for its lifetime.
class WakerScope {
 public:
  WakerScope(Interrupt& intr, std::function<void()> fn) : intr_(intr), id_(intr.addWaker(std::move(fn))) {}
  ~WakerScope() { intr_.removeWaker(id_); }
  WakerScope(const WakerScope&) = delete;
  WakerScope& operator=(const WakerScope&) = delete;

 private:
  Interrupt& intr_;
  int id_;
};

template <class Pred>
Interrupt::Wait Interrupt::waitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Millis timeout,
                                   Pred pred) {
  // The interrupt notifies cv while registered; the wait is also cut into
  // short slices so that a notification racing the registration costs at
  // most one slice. The time-out runs on the sleeper's clock; should the
  // sleeper change meanwhile (a test's fake clock goes), the time left
  // carries over to the new one.
  constexpr int64_t kSliceMs = 50;
  Sleeper* clock = &sleeper();
  int64_t left = timeout.count() < 0 ? 0 : int64_t(timeout.count());
  int64_t deadline = clock->waitClockMs() + left;
  registerWait(&cv);
  Wait result = Wait::Ready;
  while (!pred()) {
    if (testAndClear()) {
      result = Wait::Interrupted;
      break;
    }
    if (Sleeper* now = &sleeper(); now != clock) {
      clock = now;
      deadline = clock->waitClockMs() + left;
    }
    left = deadline - clock->waitClockMs();
    if (left <= 0) {
      result = Wait::TimedOut;
      break;
    }
    clock->waitSlice(lk, cv, Millis(left < kSliceMs ? left : kSliceMs));
  }
  registerWait(nullptr);
  return result;
}

}  // namespace email::rt

#endif  // EMAIL_RT_INTERRUPT_H
