// DailyTimer.h - the daily retrain time: its setting, its zone and its timer.
//
// RetrainBAO.Time ("hours:minutes") is read in the zone named by
// User.TimeZone (EST, CST, MST or PST, the US zones with daylight saving;
// anything else is CST). The first run is today at that local time, or
// tomorrow when that is already past; then every 24 hours from it. The
// timer goes by the wall clock, not by elapsed time, so a machine that was
// suspended retrains at the set time of day all the same.
//
//   auto t = retrain::parseRetrainTime("02:00");          // {2, 0}
//   auto zone = retrain::zoneFor(cfg.getStringParam("User.TimeZone"));
//   auto due = retrain::firstDue(retrain::wallNow(), *t, zone);
//   auto timer = std::make_shared<retrain::DailyTimer>(due, [&] { ... });
//   timer->start();
#ifndef EMAIL_RETRAIN_DAILYTIMER_H
#define EMAIL_RETRAIN_DAILYTIMER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "email/rt/ServiceThread.h"

namespace email::retrain {

// RetrainTime: hour and minute as given; values beyond 23 and 59 are
// carried over (hour 24 is midnight of the next day, minute 75 is 1 h 15).
struct RetrainTime {
  int hour = 0;
  int minute = 0;
};

// parseRetrainTime cuts the text at ":" (empty pieces skipped); the first
// piece is the hour, the second the minute, a missing piece is 0. nullopt
// when a piece used is not a decimal number (e.g. "QV-UnKnown").
std::optional<RetrainTime> parseRetrainTime(std::string_view text);

// isTimeOfDay: 00:00 to 23:59, or 24:00 (midnight, which the administrator
// writes for its last hour).
bool isTimeOfDay(RetrainTime t);

// zoneFor gives the tz-database name of a User.TimeZone value: EST, CST, MST
// and PST are America/New_York, Chicago, Denver and Los_Angeles; every other
// value is CST's zone.
std::string zoneFor(std::string_view userTimeZone);

using SysMillis = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

// WallClock: where the retrain timer reads the time of day.
using WallClock = std::function<SysMillis()>;
// wallNow: the wall clock's time now (the system clock unless a test set
// another).
SysMillis wallNow();
// setWallClock puts a clock in place for the whole process (tests); an
// empty one puts the system clock back.
void setWallClock(WallClock clock);

// firstDue: the first run at or after now: today's date in the zone with the
// clock set to the retrain time (carried over leniently), one day later
// when that is earlier than now. A local time that the zone skips (the
// spring gap) is taken as the moment the clock jumps; a repeated one as its
// first occurrence.
SysMillis firstDue(SysMillis now, RetrainTime t, const std::string& zoneName);

// DailyTimer: a daemon thread that runs a task at a wall-clock time and then
// every periodMs of wall-clock time after it (a fixed rate from the first
// due time, not from the end of the previous run). It waits in steps of at
// most kStepMs and reads the wall clock after each, so a clock that jumped
// (a suspended machine, a corrected clock) is noticed within a step; due
// times missed while the machine slept give one run, not one each. Sleeps
// go through the engine's sleeper, so a fake clock drives it in tests.
class DailyTimer : public rt::ServiceThread {
 public:
  static constexpr int64_t kDayMs = 86'400'000;
  static constexpr int64_t kStepMs = 60'000;

  DailyTimer(SysMillis firstDue, std::function<void()> task, int64_t periodMs = kDayMs);

  SysMillis firstDue() const { return firstDue_; }
  // firstDelayMs: the wall-clock time from the timer's making to its first
  // run (0 when that was already due).
  int64_t firstDelayMs() const { return firstDelayMs_; }

 protected:
  void run() override;

 private:
  SysMillis firstDue_;
  int64_t firstDelayMs_;
  std::function<void()> task_;
  int64_t periodMs_;
};

}  // namespace email::retrain

#endif  // EMAIL_RETRAIN_DAILYTIMER_H
