/*
 * Tests the interrupt on the real clock, with a second thread raising it after 20 ms, and on a
 * FakeSleeper, whose elapsedMs adds up the sleeps of the calling thread. The condition-wait tests
 * check all three outcomes of waitFor. The fake-clock wait test checks that the time-out follows
 * the fake clock rather than the real one.
 */
#include "email/rt/Interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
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
  // The 5 s bound is loose so that slow machines pass; it only shows that the 10 s sleep was cut
  // short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
  // Used up: the next sleep runs its full length.
  EXPECT_TRUE(intr.sleepReal(5ms));
}

TEST(Interrupt, RaisedBeforeTheSleepBreaksTheNextOne) {
  Interrupt intr;
  intr.interrupt();
  EXPECT_TRUE(intr.pending());
  // The pending interrupt makes this sleep return false at once and clears it.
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
  // The interrupt was used up by the first wait, so this one runs its full 10 ms. The next wait
  // finds the predicate already true and returns Ready without waiting.
  EXPECT_EQ(intr.waitFor(lk, cv, 10ms, [&] { return ready; }), Interrupt::Wait::TimedOut);
  ready = true;
  EXPECT_EQ(intr.waitFor(lk, cv, 10s, [&] { return ready; }), Interrupt::Wait::Ready);
}

TEST(Interrupt, AConditionWaitTimesOutOnTheFakeClock) {
  testing::FakeSleeper clock;
  // From here, waitFor counts its time-out on the fake clock.
  clock.driveConditionWaits();
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::atomic<int> result{-1};
  std::atomic<bool> waiting{false};
  std::thread t([&] {
    std::unique_lock<std::mutex> lk(m);
    waiting = true;
    result = int(current().waitFor(lk, cv, std::chrono::hours(24), [&] { return ready; }));
  });
  while (!waiting) std::this_thread::yield();
  { std::lock_guard<std::mutex> g(m); }  // free only once the wait has begun
  // After 23 of the 24 hours the wait must still be running, so result stays -1 through 100 ms of
  // real time.
  clock.advance(std::chrono::hours(23));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(result, -1);
  // The last hour reaches the deadline. The loop polls for up to about 10 s of real time.
  clock.advance(std::chrono::hours(1));
  for (int i = 0; i < 1000 && result == -1; ++i) std::this_thread::sleep_for(10ms);
  int seen = result;
  {
    std::lock_guard<std::mutex> g(m);
    // Setting ready and notifying lets the thread finish even if it never timed out, so the join
    // cannot hang.
    ready = true;  // frees a wait that still runs on the real clock
  }
  cv.notify_all();
  t.join();
  EXPECT_EQ(seen, int(Interrupt::Wait::TimedOut));
}

// The second interrupt comes after the scope has removed the waker, so the waker is called only
// once.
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
  // The interrupt breaks the first sleep and is used up. The loop then sleeps the full 500 ms on
  // the fake clock.
  current().interrupt();
  sleepUninterrupted(500ms);
  EXPECT_EQ(clock.elapsedMs(), 500);
  EXPECT_FALSE(current().pending());
}

TEST(Sleep, FakeClockCountsSleepsOfTheCallingThread) {
  testing::FakeSleeper clock;
  EXPECT_TRUE(sleepSeconds(180));
  EXPECT_TRUE(sleepFor(200ms));
  // 180 s plus 200 ms gives 180200 ms.
  EXPECT_EQ(clock.elapsedMs(), 180200);
  current().interrupt();
  EXPECT_FALSE(sleepSeconds(1));
  // An interrupted sleep adds nothing to the fake clock.
  EXPECT_EQ(clock.elapsedMs(), 180200);
}

}  // namespace
}  // namespace email::rt
