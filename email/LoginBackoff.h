// LoginBackoff.h - the wait before the next login after a refused one.
//
// A server that refuses a login (a wrong IMAP password, a Hotmail gateway
// answering 401) is not asked again at the usual pace, which would go on for
// ever and may lock the account: the first wait is the service's own, and
// each further refusal in a row doubles it, up to 15 minutes. A change of
// the account's settings (a new password) ends the wait at once; a login
// that succeeds forgets the refusals. One object serves one service across
// its clients, since the supervisor makes a new client after each one ends.
// Time comes from the engine's sleeper (rt::nowMs), which tests replace.
//
//   auto login = std::make_shared<LoginBackoff>();
//   std::string account = LoginBackoff::accountOf(*cfg, {"IMAP.Host", "IMAP.UserName", "IMAP.PassWord"});
//   if (login->holds(account)) ...                  // not yet
//   auto r = login->refused(account, 10000);         // after a refusal
//   rt::out("... " + LoginBackoff::nextTry(r, "IMAP.PassWord"));
//   login->succeeded();                              // after a login
#ifndef EMAIL_LOGINBACKOFF_H
#define EMAIL_LOGINBACKOFF_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

namespace email {

class QVConfig;

class LoginBackoff {
 public:
  // kMaxWaitMs: the longest wait (unless the service's own first wait is longer).
  static constexpr int64_t kMaxWaitMs = 15 * 60 * 1000;

  // Refusal: how long until the next try, and when that is on the wall clock.
  struct Refusal {
    int64_t waitMs = 0;
    int64_t wallAtMs = 0;
  };

  // refused notes a refused login of account: the wait is firstWaitMs after
  // the first refusal (or one of an account changed since), then twice the
  // wait before, at most kMaxWaitMs.
  Refusal refused(const std::string& account, int64_t firstWaitMs);
  // succeeded forgets the refusals.
  void succeeded();
  // holds: a refusal's wait is still running and the account is the one
  // refused (a changed account may be tried at once).
  bool holds(const std::string& account) const;
  // waitTurn waits while holds(account()) is true, a second at a time (the
  // last step shorter), calling eachStep before each one; false when a
  // sleep was interrupted or keepWaiting() turned false.
  bool waitTurn(const std::function<std::string()>& account, const std::function<bool()>& keepWaiting,
                const std::function<void()>& eachStep = {});

  // accountOf: the raw values of keys (the ones a login uses), read quietly;
  // only compared, never shown.
  static std::string accountOf(const QVConfig& cfg, std::initializer_list<std::string_view> keys);
  // nextTry: "next try in N seconds, at HH:MM:SS, or at once when <key> changes".
  static std::string nextTry(const Refusal& r, const std::string& key);

 private:
  mutable std::mutex m_;
  int refusals_ = 0;
  int64_t waitMs_ = 0;
  int64_t dueMs_ = 0;  // on rt::nowMs
  size_t account_ = 0;  // a hash of the refused account's values, not the values
};

}  // namespace email

#endif  // EMAIL_LOGINBACKOFF_H
