#include "email/rt/Interrupt.h"

#include <gtest/gtest.h>

#include <thread>

#include "email/rt/testing/FakeSleeper.h"

namespace email::rt {
namespace {

using namespace std::chrono_literals;

TEST(Interrupt, BreaksASleepAndIsUsedUp) {
  Interrupt intr;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    intr.interrupt();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(intr.sleepReal(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
  // Used up: the next sleep runs its full length.
  EXPECT_TRUE(intr.sleepReal(5ms));
}

TEST(Interrupt, RaisedBeforeTheSleepBreaksTheNextOne) {
  Interrupt intr;
  intr.interrupt();
  EXPECT_TRUE(intr.pending());
  EXPECT_FALSE(intr.sleepReal(10s));
  EXPECT_FALSE(intr.pending());
}

TEST(Interrupt, WakesAConditionWaitOnAnotherObject) {
  Interrupt intr;
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    intr.interrupt();
  });
  std::unique_lock<std::mutex> lk(m);
  EXPECT_EQ(intr.waitFor(lk, cv, 10s, [&] { return ready; }), Interrupt::Wait::Interrupted);
  lk.unlock();
  t.join();
  lk.lock();
  EXPECT_EQ(intr.waitFor(lk, cv, 10ms, [&] { return ready; }), Interrupt::Wait::TimedOut);
  ready = true;
  EXPECT_EQ(intr.waitFor(lk, cv, 10s, [&] { return ready; }), Interrupt::Wait::Ready);
}

TEST(Interrupt, RunsRegisteredWakersOnlyWhileRegistered) {
  Interrupt intr;
  int calls = 0;
  {
    WakerScope w(intr, [&] { ++calls; });
    intr.interrupt();
  }
  intr.interrupt();
  EXPECT_EQ(calls, 1);
}

TEST(Sleep, UninterruptedSleepIgnoresAnInterruptAndRunsItsTime) {
  testing::FakeSleeper clock;
  current().interrupt();
  sleepUninterrupted(500ms);
  EXPECT_EQ(clock.elapsedMs(), 500);
  EXPECT_FALSE(current().pending());
}

TEST(Sleep, FakeClockCountsSleepsOfTheCallingThread) {
  testing::FakeSleeper clock;
  EXPECT_TRUE(sleepSeconds(180));
  EXPECT_TRUE(sleepFor(200ms));
  EXPECT_EQ(clock.elapsedMs(), 180200);
  current().interrupt();
  EXPECT_FALSE(sleepSeconds(1));
  EXPECT_EQ(clock.elapsedMs(), 180200);
}

}  // namespace
}  // namespace email::rt
