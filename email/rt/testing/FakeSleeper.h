// FakeSleeper.h - a fake clock for unit tests of timed engine code.
//
// Installed for the life of the object; every sleep returns at once and
// advances the fake time, unless the sleeper's interrupt is pending, which the
// sleep then uses up like the real one.
//
// Condition waits (queues, the end of a thread) keep the real clock unless
// the test calls driveConditionWaits(): their time-outs then run on the fake
// clock, which sleeps and advance() move.
//
//   rt::testing::FakeSleeper clock;
//   runCodeThatSleeps180s();
//   EXPECT_EQ(clock.elapsedMs(), 180000);
#ifndef EMAIL_RT_TESTING_FAKESLEEPER_H
#define EMAIL_RT_TESTING_FAKESLEEPER_H

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "email/rt/Interrupt.h"

namespace email::rt::testing {

class FakeSleeper final : public Sleeper {
 public:
  FakeSleeper() { setSleeper(this); }
  ~FakeSleeper() override { setSleeper(nullptr); }

  bool sleepFor(Interrupt& intr, Millis d) override {
    if (intr.testAndClear()) return false;
    std::function<void(int64_t)> hook;
    {
      std::lock_guard<std::mutex> g(m_);
      now_ += d.count();
      sleeps_.push_back(d.count());
      hook = onSleep_;
    }
    if (hook) hook(d.count());
    return !intr.testAndClear();
  }
  int64_t nowMs() override {
    std::lock_guard<std::mutex> g(m_);
    return now_;
  }
  int64_t elapsedMs() { return nowMs(); }
  std::vector<int64_t> sleeps() {
    std::lock_guard<std::mutex> g(m_);
    return sleeps_;
  }
  // driveConditionWaits puts condition waits on the fake clock.
  void driveConditionWaits() { driveWaits_ = true; }
  // advance moves the fake clock without a sleep.
  void advance(Millis d) {
    std::lock_guard<std::mutex> g(m_);
    now_ += d.count();
  }
  int64_t waitClockMs() override { return driveWaits_ ? nowMs() : realSleeper().waitClockMs(); }
  void waitSlice(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Millis d) override {
    // On the fake clock a slice looks again soon in real time, so that an
    // advance of the clock is noticed at once.
    cv.wait_for(lk, driveWaits_ && d > Millis(5) ? Millis(5) : d);
  }
  // onSleep runs after each sleep has advanced the clock (on the sleeping thread).
  void onSleep(std::function<void(int64_t)> fn) {
    std::lock_guard<std::mutex> g(m_);
    onSleep_ = std::move(fn);
  }

 private:
  std::mutex m_;
  int64_t now_ = 0;
  std::vector<int64_t> sleeps_;
  std::function<void(int64_t)> onSleep_;
  std::atomic<bool> driveWaits_{false};
};

}  // namespace email::rt::testing

#endif  // EMAIL_RT_TESTING_FAKESLEEPER_H
