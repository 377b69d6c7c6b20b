/*
 * Keeps one service's login backoff under m_. refused sets the wait and due time, holds and
 * waitTurn compare against the stored account hash, and succeeded clears everything. accountOf and
 * nextTry build the compared key and the printed message.
 */
#include "email/LoginBackoff.h"

#include <algorithm>

#include "email/QVConfig.h"
#include "email/rt/Interrupt.h"
#include "platform/Time.h"

namespace email {

namespace {

size_t fingerprint(const std::string& account) { return std::hash<std::string>{}(account); }

}  // namespace

LoginBackoff::Refusal LoginBackoff::refused(const std::string& account, int64_t firstWaitMs) {
  std::lock_guard<std::mutex> g(m_);
  const size_t id = fingerprint(account);
  // The first wait is at least 1 s. The cap never falls below it, so a 20 min first wait stays 20
  // min.
  const int64_t first = std::max<int64_t>(firstWaitMs, 1000);
  const int64_t cap = std::max(kMaxWaitMs, first);
  if (refusals_ == 0 || id != account_) {
    refusals_ = 0;
    waitMs_ = first;
  } else {
    // With a first wait of 10000, the waits run 10000, 20000, 40000 and so on, up to 900000 ms.
    waitMs_ = std::clamp<int64_t>(waitMs_ * 2, first, cap);
  }
  ++refusals_;
  account_ = id;
  dueMs_ = rt::nowMs() + waitMs_;
  // dueMs_ uses the sleeper's clock for holds; wallAtMs uses the wall clock, only for display.
  return {waitMs_, platform::nowMillis() + waitMs_};
}

void LoginBackoff::succeeded() {
  std::lock_guard<std::mutex> g(m_);
  refusals_ = 0;
  waitMs_ = 0;
  dueMs_ = 0;
  account_ = 0;
}

bool LoginBackoff::holds(const std::string& account) const {
  std::lock_guard<std::mutex> g(m_);
  return refusals_ > 0 && fingerprint(account) == account_ && rt::nowMs() < dueMs_;
}

bool LoginBackoff::waitTurn(const std::function<std::string()>& account, const std::function<bool()>& keepWaiting,
                            const std::function<void()>& eachStep) {
  while (holds(account())) {
    if (!keepWaiting()) return false;
    if (eachStep) eachStep();
    int64_t left;
    {
      std::lock_guard<std::mutex> g(m_);
      left = dueMs_ - rt::nowMs();
    }
    // Each step lasts 1 ms to 1 s, so account() and keepWaiting() are checked again every second.
    if (!rt::sleepFor(rt::Millis(std::clamp<int64_t>(left, 1, 1000)))) return false;
  }
  return keepWaiting();
}

std::string LoginBackoff::accountOf(const QVConfig& cfg, std::initializer_list<std::string_view> keys) {
  std::string out;
  auto tokens = cfg.tokens();
  for (std::string_view key : keys) {
    const std::string* v = tokens ? tokens->rawValue(key) : nullptr;
    out += v ? *v : std::string();
    // A NUL after each value keeps "ab"+"c" apart from "a"+"bc".
    out += '\0';
  }
  return out;
}

std::string LoginBackoff::nextTry(const Refusal& r, const std::string& key) {
  // Rounds up: 1500 ms shows as 2 seconds.
  return "next try in " + std::to_string((r.waitMs + 999) / 1000) + " seconds, at " +
         platform::formatLocal(r.wallAtMs, "%H:%M:%S") + ", or at once when " + key + " changes";
}

}  // namespace email
