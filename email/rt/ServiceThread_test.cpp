/*
 * Exercises ServiceThread with three small services: Sleepy sleeps 60 s in a loop until stopped,
 * Thrower throws from run(), and Held blocks on its own condition variable until released. The
 * tests cover stopping a sleeping service, a single interrupt, an escaping exception, an owner
 * that lets go, a launcher that fails, and waitEnded timing out on the fake clock.
 */
#include "email/rt/ServiceThread.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "email/rt/testing/FakeSleeper.h"

namespace email::rt {
namespace {

using namespace std::chrono_literals;

class Sleepy : public ServiceThread {
 public:
  Sleepy() : ServiceThread("Sleepy") {}
  std::atomic<int> wakeups{0};
  std::atomic<bool> sawStop{false};

 protected:
  void run() override {
    while (!stopped) {
      // sleepFor gives false when an interrupt broke the sleep; each such break counts one wakeup,
      // and the loop leaves only once stopped is seen.
      if (!sleepFor(60s)) ++wakeups;
    }
    sawStop = true;
  }
};

class Thrower : public ServiceThread {
 public:
  Thrower() : ServiceThread("Thrower") {}

 protected:
  void run() override { throw std::runtime_error("boom"); }
};

TEST(ServiceThread, StopThreadEndsAServiceBlockedInASleep) {
  auto s = std::make_shared<Sleepy>();
  s->start();
  EXPECT_TRUE(s->isAlive());
  s->stopThread();
  ASSERT_TRUE(s->waitEnded(10s));
  EXPECT_FALSE(s->isAlive());
  EXPECT_TRUE(s->sawStop);
}

TEST(ServiceThread, AnInterruptWithoutStopOnlyBreaksOneSleep) {
  auto s = std::make_shared<Sleepy>();
  s->start();
  s->interrupt();
  // Polls for up to 1000 × 5 ms = 5 s of real time for the broken sleep to be counted.
  for (int i = 0; i < 1000 && s->wakeups == 0; ++i) std::this_thread::sleep_for(5ms);
  // Exactly one: the interrupt is used up by one sleep, and the next 60 s sleep is left to run.
  EXPECT_EQ(s->wakeups, 1);
  EXPECT_TRUE(s->isAlive());
  s->stopThread();
  EXPECT_TRUE(s->waitEnded(10s));
}

TEST(ServiceThread, AThrowingBodyEndsThatThreadAloneWithOneLine) {
  ::testing::internal::CaptureStderr();
  auto t = std::make_shared<Thrower>();
  t->start();
  ASSERT_TRUE(t->waitEnded(10s));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(t->isAlive());
  EXPECT_NE(err.find("Thrower"), std::string::npos);
  EXPECT_NE(err.find("boom"), std::string::npos);
  // One newline means the exception was reported in exactly one line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(ServiceThread, AnAbandonedThreadKeepsItsObjectAlive) {
  std::weak_ptr<Sleepy> weak;
  {
    auto s = std::make_shared<Sleepy>();
    weak = s;
    s->start();
  }
  // The only outer owner went out of scope above, so a successful lock shows that the thread's own
  // copy keeps the object alive.
  auto s = weak.lock();
  ASSERT_TRUE(s);
  s->stopThread();
  EXPECT_TRUE(s->waitEnded(10s));
}

TEST(ServiceThread, AThreadTheSystemCannotCreateLeavesTheServiceNotAliveAndCanBeStartedAgain) {
  // The launcher throws what std::thread throws when the system has no thread to give.
  setThreadLauncher([](const std::string&, std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
  });
  auto s = std::make_shared<Sleepy>();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(s->start());
  std::string err = ::testing::internal::GetCapturedStderr();
  setThreadLauncher(nullptr);
  EXPECT_FALSE(s->isAlive());
  // True at once: the service was never alive, so there is no end to wait for.
  EXPECT_TRUE(s->waitEnded(10s));
  EXPECT_NE(err.find("\"Sleepy\" not started"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // The supervisor's next try.
  EXPECT_TRUE(s->start());
  EXPECT_TRUE(s->isAlive());
  s->stopThread();
  EXPECT_TRUE(s->waitEnded(10s));
}

// A service that waits outside the engine's clock until it is released.
class Held : public ServiceThread {
 public:
  Held() : ServiceThread("Held") {}
  void release() {
    std::lock_guard<std::mutex> g(m_);
    released_ = true;
    cv_.notify_all();
  }

 protected:
  void run() override {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [this] { return released_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(ServiceThread, WaitingForTheEndRunsOnTheFakeClock) {
  testing::FakeSleeper clock;
  // From here on, waitEnded's one-hour time-out is measured on the fake clock, not on real time.
  clock.driveConditionWaits();
  auto held = std::make_shared<Held>();
  held->start();
  std::promise<bool> result;
  auto ended = result.get_future();
  std::thread waiter([&] { result.set_value(held->waitEnded(std::chrono::hours(1))); });
  // Real time alone does not end the wait; each hour of the fake clock may.
  EXPECT_EQ(ended.wait_for(200ms), std::future_status::timeout);
  bool inTime = false;
  for (int i = 0; i < 100 && !inTime; ++i) {
    // Each step moves the fake clock one hour; the fake waitSlice wakes every 5 ms of real time,
    // so the waiter notices the change quickly.
    clock.advance(std::chrono::hours(1));
    inTime = ended.wait_for(100ms) == std::future_status::ready;
  }
  // Released in any case, so that run() returns and the waiter thread can be joined even when the
  // fake clock was not followed.
  held->release();  // frees a waiter that still waits on the real clock
  waiter.join();
  ASSERT_TRUE(inTime) << "the wait did not follow the fake clock";
  // False because Held was still running when the hour passed on the fake clock.
  EXPECT_FALSE(ended.get());  // timed out: the service had not ended
  EXPECT_TRUE(held->waitEnded(10s));
}

}  // namespace
}  // namespace email::rt
