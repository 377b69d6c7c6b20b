/*
 * Implements the retrain schedule declared in the header: parsing and range-checking the retrain
 * time, mapping the user setting to a zone, finding the first due instant, a replaceable wall
 * clock guarded by a mutex, and the timer loop that polls that clock. Sleeps are short so a stop
 * request or a clock jump is seen within one step.
 */
#include "email/retrain/DailyTimer.h"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace email::retrain {

std::optional<RetrainTime> parseRetrainTime(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // The <= lets the loop pass a trailing colon once; pieces past the second are kept but never
  // read, and "3::15" gives {3, 15}.
  while (start <= text.size()) {
    size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) colon = text.size();
    if (colon > start) pieces.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  int values[2] = {0, 0};
  for (size_t i = 0; i < pieces.size() && i < 2; ++i) {
    std::string_view p = pieces[i];
    // At most nine digits keeps v below 10^9, inside int.
    if (p.empty() || p.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    values[i] = v;
  }
  return RetrainTime{values[0], values[1]};
}

bool isTimeOfDay(RetrainTime t) {
  return (t.hour <= 23 && t.minute <= 59) || (t.hour == 24 && t.minute == 0);
}

std::string zoneFor(std::string_view userTimeZone) {
  if (userTimeZone == "EST") return "America/New_York";
  if (userTimeZone == "MST") return "America/Denver";
  if (userTimeZone == "PST") return "America/Los_Angeles";
  return "America/Chicago";
}

SysMillis firstDue(SysMillis now, RetrainTime t, const std::string& zoneName) {
  using namespace std::chrono;
  const date::time_zone* zone = date::locate_zone(zoneName);
  auto localNow = zone->to_local(now);
  auto today = date::floor<date::days>(localNow);
  auto at = [&](date::local_days day) {
    auto local = date::local_time<milliseconds>(day) + hours(t.hour) + minutes(t.minute);
    return time_point_cast<milliseconds>(zone->to_sys(local, date::choose::earliest));
  };
  SysMillis due = at(today);
  // A due time equal to now is kept, so a time of exactly now runs at once.
  if (due < now) due = at(today + date::days(1));
  return due;
}

namespace {
std::mutex g_clockMutex;
WallClock g_clock;
}  // namespace

SysMillis wallNow() {
  WallClock clock;
  {
    std::lock_guard<std::mutex> g(g_clockMutex);
    // The clock is copied under the lock and called outside it, so a slow test clock never holds
    // the mutex.
    clock = g_clock;
  }
  if (clock) return clock();
  return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

void setWallClock(WallClock clock) {
  std::lock_guard<std::mutex> g(g_clockMutex);
  g_clock = std::move(clock);
}

DailyTimer::DailyTimer(SysMillis firstDue, std::function<void()> task, int64_t periodMs)
    : ServiceThread("ReTrain BAO timer"),
      firstDue_(firstDue),
      firstDelayMs_(std::max<int64_t>(0, (firstDue - wallNow()).count())),
      task_(std::move(task)),
      periodMs_(periodMs > 0 ? periodMs : kDayMs) {}

void DailyTimer::run() {
  SysMillis due = firstDue_;
  while (!stopped) {
    int64_t left = (due - wallNow()).count();
    if (left > 0) {
      rt::sleepFor(rt::Millis(std::min(left, kStepMs)));  // an interrupt: look at the stop flag
      continue;
    }
    task_();
    const SysMillis now = wallNow();
    // Stepping from the old due time, not from now, keeps the time of day; after three missed days
    // it lands on the next future slot, giving one run.
    do due += std::chrono::milliseconds(periodMs_);
    while (due <= now);
  }
}

}  // namespace email::retrain
