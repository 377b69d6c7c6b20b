/*
 * Tests for the per-account login backoff, timed on a FakeSleeper clock. refused(account, firstMs)
 * gives a wait that doubles with each refusal in a row and stops at 900000 ms, unless the first
 * wait is already longer. holds(account) stays true until exactly that wait has passed.
 * succeeded() forgets refusals, and a different account key is never held. waitTurn ends at the
 * due time, when the account function returns another key, or when the keep-going function says
 * no. accountOf and nextTry build the account key and the log line.
 */
#include "email/LoginBackoff.h"

#include <gtest/gtest.h>

#include <vector>

#include "email/QVConfig.h"
#include "email/rt/testing/FakeSleeper.h"
#include "email/testing/InFolder.h"

namespace email {
namespace {

using namespace std::chrono_literals;

// Trace for first 10000: 10000, 20000 … 640000; the next double, 1280000, is cut to 900000 and
// stays there.
TEST(LoginBackoff, EachRefusalInARowDoublesTheWaitUpToFifteenMinutes) {
  struct Case {
    int64_t first;
    std::vector<int64_t> waits;
  } cases[] = {
      {10000, {10000, 20000, 40000, 80000, 160000, 320000, 640000, 900000, 900000}},
      {60000, {60000, 120000, 240000, 480000, 900000, 900000}},
      // A service whose own pace is slower than the longest wait keeps it.
      {3600000, {3600000, 3600000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Each case gets a fresh clock and backoff, so no refusal count carries over from the case
    // before.
    rt::testing::FakeSleeper clock;
    LoginBackoff login;
    for (int64_t want : c.waits) {
      auto r = login.refused("alice/wrong", c.first);
      EXPECT_EQ(r.waitMs, want);
      EXPECT_TRUE(login.holds("alice/wrong"));
      // One millisecond before the wait ends the account is still held; the last millisecond
      // releases it.
      clock.advance(rt::Millis(want - 1));
      EXPECT_TRUE(login.holds("alice/wrong"));
      clock.advance(1ms);
      EXPECT_FALSE(login.holds("alice/wrong"));
    }
  }
}

TEST(LoginBackoff, AChangedAccountIsTriedAtOnceAndASuccessForgets) {
  rt::testing::FakeSleeper clock;
  LoginBackoff login;
  // Built with std::string pieces because a literal with '\0' inside would end at the NUL.
  const std::string wrong = std::string("alice") + '\0' + "wrong";
  const std::string other = std::string("alice") + '\0' + "other";
  login.refused(wrong, 10000);
  clock.advance(10s);
  // The first wait has fully passed, yet the second refusal still doubles to 20000: waiting out
  // does not reset the count.
  EXPECT_EQ(login.refused(wrong, 10000).waitMs, 20000);
  EXPECT_TRUE(login.holds(wrong));
  EXPECT_FALSE(login.holds(other));
  // The changed password refused as well: its own first wait.
  EXPECT_EQ(login.refused(other, 10000).waitMs, 10000);
  clock.advance(10s);
  login.succeeded();
  EXPECT_FALSE(login.holds(other));
  // After succeeded(), the other account starts again from its first wait.
  EXPECT_EQ(login.refused(other, 10000).waitMs, 10000);
}

TEST(LoginBackoff, WaitTurnEndsAtTheDueTimeOrWhenTheAccountChanges) {
  rt::testing::FakeSleeper clock;
  LoginBackoff login;
  std::string account = "a";
  int steps = 0;
  login.refused(account, 10000);
  // The 10000 ms wait is slept out, and the step callback runs 10 times along the way.
  EXPECT_TRUE(login.waitTurn([&] { return account; }, [] { return true; }, [&] { ++steps; }));
  EXPECT_EQ(clock.elapsedMs(), 10000);
  EXPECT_EQ(steps, 10);

  login.refused(account, 10000);  // 20 s now
  clock.onSleep([&](int64_t) { account = "b"; });
  // The account turns to "b" at the first sleep, so the 20000 ms wait ends after one 1000 ms
  // sleep: 10000 + 1000 = 11000 in all.
  EXPECT_TRUE(login.waitTurn([&] { return account; }, [] { return true; }));
  EXPECT_EQ(clock.elapsedMs(), 11000);
  clock.onSleep(nullptr);

  // A stop ends the wait.
  login.refused(account, 10000);
  int asked = 0;
  // The keep-going function says yes twice and then no, so two more seconds pass (13000). The stop
  // returns false and leaves the account held.
  EXPECT_FALSE(login.waitTurn([&] { return account; }, [&] { return ++asked < 3; }));
  EXPECT_EQ(clock.elapsedMs(), 13000);
  EXPECT_TRUE(login.holds(account));
}

class LoginBackoffConfig : public testing::InFolder {};

TEST_F(LoginBackoffConfig, TheAccountIsTheRawValuesOfItsKeys) {
  write("Quelvane.cfg", "[Advanced]\nIMAP.UserName=alice\nIMAP.PassWord=\"se cr et\"\n");
  QVConfig cfg("Quelvane.cfg");
  std::string a = LoginBackoff::accountOf(cfg, {"IMAP.Host", "IMAP.UserName", "IMAP.PassWord"});
  // The length 18 is given because the literal holds NULs: missing host "" + NUL, alice + NUL, the
  // quoted password with its blanks + NUL.
  EXPECT_EQ(a, std::string("\0alice\0\"se cr et\"\0", 18));
  // Doubling one blank inside the password gives another account, so the raw value counts, not a
  // trimmed one.
  write("Quelvane.cfg", "[Advanced]\nIMAP.UserName=alice\nIMAP.PassWord=\"se cr  et\"\n");
  cfg.reload();
  EXPECT_NE(LoginBackoff::accountOf(cfg, {"IMAP.Host", "IMAP.UserName", "IMAP.PassWord"}), a);
}

TEST(LoginBackoff, NextTrySaysWhenAndWhatEndsTheWait) {
  std::string line = LoginBackoff::nextTry({20000, 0}, "IMAP.PassWord");
  EXPECT_TRUE(line.starts_with("next try in 20 seconds, at ")) << line;
  EXPECT_TRUE(line.ends_with(", or at once when IMAP.PassWord changes")) << line;
}

}  // namespace
}  // namespace email
