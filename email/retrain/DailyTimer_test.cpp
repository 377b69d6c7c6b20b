#include "email/retrain/DailyTimer.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <vector>

#include "email/rt/testing/FakeSleeper.h"

namespace email::retrain {
namespace {

using namespace std::chrono;

SysMillis utc(int y, date::month mo, unsigned d, int h, int m) {
  date::year_month_day ymd{date::year{y}, mo, date::day{d}};
  return time_point_cast<milliseconds>(date::sys_days(ymd) + hours(h) + minutes(m));
}

TEST(ParseRetrainTime, Pieces) {
  struct Case {
    const char* text;
    bool ok;
    int hour, minute;
  } cases[] = {
      {"02:00", true, 2, 0},      {"24:00", true, 24, 0},  {"7", true, 7, 0},
      {"01:75", true, 1, 75},     {":30", true, 30, 0},    {"3::15", true, 3, 15},
      {"1:2:3", true, 1, 2},      {"QV-UnKnown", false, 0, 0}, {"ab:00", false, 0, 0},
      {"10:x", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto t = parseRetrainTime(c.text);
    ASSERT_EQ(t.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(t->hour, c.hour) << c.text;
    EXPECT_EQ(t->minute, c.minute) << c.text;
  }
}

TEST(ZoneFor, FourUsZonesElseCentral) {
  struct Case {
    const char* setting;
    const char* zone;
  } cases[] = {
      {"EST", "America/New_York"}, {"CST", "America/Chicago"}, {"MST", "America/Denver"},
      {"PST", "America/Los_Angeles"}, {"GMT", "America/Chicago"}, {"", "America/Chicago"},
      {"QV-UnKnown", "America/Chicago"}, {"ST", "America/Chicago"}, {"est", "America/Chicago"},
  };
  for (const auto& c : cases) EXPECT_EQ(zoneFor(c.setting), c.zone) << c.setting;
}

TEST(FirstDue, PerZoneAndDay) {
  struct Case {
    const char* what;
    const char* setting;
    RetrainTime time;
    SysMillis now;
    SysMillis due;
  } cases[] = {
      // 2026-03-07 23:30 CST; "24:00" is the coming midnight, the night DST begins.
      {"hour 24", "CST", {24, 0}, utc(2026, date::March, 8, 5, 30), utc(2026, date::March, 8, 6, 0)},
      // 11:00 PDT, 10:00 already past: tomorrow 10:00 PDT.
      {"past today", "PST", {10, 0}, utc(2026, date::July, 1, 18, 0), utc(2026, date::July, 2, 17, 0)},
      // 19:00 EST the evening before: 02:00 EST.
      {"eastern winter", "EST", {2, 0}, utc(2026, date::January, 15, 0, 0), utc(2026, date::January, 15, 7, 0)},
      // 06:00 MDT, 03:00 past: tomorrow 03:00 MDT.
      {"mountain summer", "MST", {3, 0}, utc(2026, date::June, 10, 12, 0), utc(2026, date::June, 11, 9, 0)},
      // An unknown zone is Central: 10:00 CDT.
      {"fallback", "GMT", {10, 0}, utc(2026, date::June, 10, 12, 0), utc(2026, date::June, 10, 15, 0)},
      // Minute 75 carries into the hour: 02:15 CST.
      {"minute 75", "CST", {1, 75}, utc(2026, date::January, 10, 0, 0), utc(2026, date::January, 10, 8, 15)},
      // Exactly now is not earlier than now.
      {"exactly now", "CST", {10, 0}, utc(2026, date::January, 10, 16, 0), utc(2026, date::January, 10, 16, 0)},
      // 02:30 does not exist on the day DST begins: the moment the clock jumps.
      {"spring gap", "CST", {2, 30}, utc(2026, date::March, 8, 6, 0), utc(2026, date::March, 8, 8, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstDue(c.now, c.time, zoneFor(c.setting)), c.due) << c.what;
  }
}

// FakeWall: a wall clock that follows the fake sleeper's time from a base,
// plus whatever the machine "slept" without the sleeper knowing.
struct FakeWall {
  rt::testing::FakeSleeper& clock;
  SysMillis base;
  std::atomic<int64_t> slept{0};
  FakeWall(rt::testing::FakeSleeper& c, SysMillis b) : clock(c), base(b) {
    setWallClock([this] { return base + milliseconds(clock.nowMs() + slept.load()); });
  }
  ~FakeWall() { setWallClock({}); }
};

// Runs: the wall-clock and the elapsed time of each run of a timer.
struct Runs {
  std::mutex m;
  std::vector<SysMillis> wall;
  std::vector<int64_t> elapsed;
  void add() {
    std::lock_guard<std::mutex> g(m);
    wall.push_back(wallNow());
    elapsed.push_back(rt::nowMs());
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m);
    return wall.size();
  }
};

TEST(DailyTimer, FixedRateFromTheFirstDueTimeInStepsOfAMinute) {
  rt::testing::FakeSleeper clock;
  FakeWall wall(clock, utc(2026, date::January, 10, 0, 0));
  Runs runs;
  std::shared_ptr<DailyTimer> timer;
  timer = std::make_shared<DailyTimer>(wall.base + minutes(30), [&] {
    runs.add();
    if (runs.size() == 3) timer->stopThread();
  });
  EXPECT_EQ(timer->firstDelayMs(), 1800000);
  timer->start();
  ASSERT_TRUE(timer->waitEnded(std::chrono::seconds(20)));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs.wall[0], wall.base + minutes(30));
  EXPECT_EQ(runs.wall[1], wall.base + minutes(30) + milliseconds(DailyTimer::kDayMs));
  EXPECT_EQ(runs.wall[2], wall.base + minutes(30) + milliseconds(2 * DailyTimer::kDayMs));
  for (int64_t s : clock.sleeps()) EXPECT_LE(s, DailyTimer::kStepMs);
}

// A machine suspended through the night: the wall clock jumps while the
// elapsed time stands still. The retrain comes at the set time of day,
// within a minute of waking, not hours of elapsed time later.
TEST(DailyTimer, ASuspendedMachineRunsWithinAMinuteOfWakingAtTheSetTime) {
  rt::testing::FakeSleeper clock;
  FakeWall wall(clock, utc(2026, date::January, 10, 0, 0));
  clock.onSleep([&](int64_t) {
    if (clock.nowMs() == 60000) wall.slept = 8 * 3600000;  // asleep from 00:01 to 08:01
  });
  Runs runs;
  std::shared_ptr<DailyTimer> timer;
  timer = std::make_shared<DailyTimer>(wall.base + hours(8), [&] {
    runs.add();
    timer->stopThread();
  });
  timer->start();
  ASSERT_TRUE(timer->waitEnded(std::chrono::seconds(20)));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs.elapsed[0], 60000);
  EXPECT_EQ(runs.wall[0], wall.base + hours(8) + minutes(1));
}

TEST(DailyTimer, DaysMissedAsleepGiveOneRunAndTheRateKeepsItsTimeOfDay) {
  rt::testing::FakeSleeper clock;
  FakeWall wall(clock, utc(2026, date::January, 10, 0, 0));
  clock.onSleep([&](int64_t) {
    if (clock.nowMs() == 60000) wall.slept = 3 * DailyTimer::kDayMs;
  });
  Runs runs;
  std::shared_ptr<DailyTimer> timer;
  timer = std::make_shared<DailyTimer>(wall.base + minutes(1), [&] {
    runs.add();
    if (runs.size() == 2) timer->stopThread();
  });
  timer->start();
  ASSERT_TRUE(timer->waitEnded(std::chrono::seconds(20)));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs.wall[0], wall.base + minutes(1) + milliseconds(3 * DailyTimer::kDayMs));
  EXPECT_EQ(runs.wall[1], wall.base + minutes(1) + milliseconds(4 * DailyTimer::kDayMs));
}

TEST(DailyTimer, NothingRunsBeforeTheDueTime) {
  rt::testing::FakeSleeper clock;
  FakeWall wall(clock, utc(2026, date::January, 10, 0, 0));
  std::atomic<int> ran{0};
  std::shared_ptr<DailyTimer> timer =
      std::make_shared<DailyTimer>(wall.base + hours(20), [&] { ++ran; });
  clock.onSleep([&](int64_t) {
    if (clock.nowMs() >= 19 * 3600000) timer->stopThread();
  });
  timer->start();
  ASSERT_TRUE(timer->waitEnded(std::chrono::seconds(20)));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(timer->firstDelayMs(), 20 * 3600000);
}

TEST(FirstDue, AZoneThatCannotBeFoundThrows) {
  EXPECT_THROW(firstDue(utc(2026, date::January, 10, 0, 0), {2, 0}, "Nowhere/Nothing"), std::runtime_error);
}

}  // namespace
}  // namespace email::retrain
