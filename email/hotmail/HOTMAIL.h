// HOTMAIL.h - the Hotmail client thread ("HOTMAIL Client").
//
// Every poll makes a new mail session and store, logs in to the configured
// gateway, opens INBOX read-write, makes SpamBox when it is missing, and
// queues every INBOX message that is not yet seen, and not already queued
// or in the filter's hands, for its filter thread (H_Filter), which
// classifies, stores and moves junk. HOTMAIL.Gateway names the gateway
// (http:// or https://); HOTMAIL.RequestTimeout, when set, is the number of
// seconds one request may take in all. The client ends after
// about 30 minutes of polls, when HOTMAIL.Frequency turns 0 (or below), or
// when a count or listing fails; the supervisor starts a new one. An account
// without INBOX ends the engine with status 1.
//
//   auto hm = HOTMAIL::create(debugIMAP, model, config);   // filter thread running
//   hm->setMsgStore(store);
//   hm->start();
#ifndef EMAIL_HOTMAIL_HOTMAIL_H
#define EMAIL_HOTMAIL_HOTMAIL_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "cindral/Cindral.h"
#include "cindral/CindralFolder.h"
#include "cindral/CindralStore.h"
#include "email/LoginBackoff.h"
#include "email/QVConfig.h"
#include "email/hotmail/H_MsgQueue.h"
#include "email/rt/ServiceThread.h"
#include "email/util/Message.h"

namespace email::filter {
class BooleanArrays;
}
namespace email::msgmgr::qv {
class MsgStore;
}

namespace email::hotmail {

class H_Filter;

// Classifier: how the filter thread judges a message (the engine's is a
// SpamFilter of the client's own).
class Classifier {
 public:
  virtual ~Classifier() = default;
  // classifyEmail: true for junk; util::MissingValueError or any other failure may pass out.
  virtual bool classifyEmail(const util::Message& message) = 0;
  virtual double getSpamProbability() const = 0;
  virtual double getNoSpamProbability() const = 0;
};

class HOTMAIL : public rt::ServiceThread {
 public:
  static constexpr const char* kThreadName = "HOTMAIL Client";

  // create makes the client with a SpamFilter over the model and starts its filter thread.
  static std::shared_ptr<HOTMAIL> create(bool debug, std::shared_ptr<const filter::BooleanArrays> model,
                                         std::shared_ptr<QVConfig> config);
  // create with another classifier (tests).
  static std::shared_ptr<HOTMAIL> create(bool debug, std::shared_ptr<QVConfig> config,
                                         std::shared_ptr<Classifier> classifier);
  ~HOTMAIL() override;

  void setMsgStore(std::shared_ptr<msgmgr::qv::MsgStore> store);
  std::shared_ptr<msgmgr::qv::MsgStore> msgStore();
  // setLoginBackoff hands over the refused logins of the clients before
  // this one (the supervisor keeps one for all); without it the client has
  // its own.
  void setLoginBackoff(std::shared_ptr<LoginBackoff> login);

  // connect: true when logged in with INBOX open and SpamBox there (or
  // made); one caller at a time. A refused login (the gateway answers 401)
  // is one line; the gateway is then asked again only when the next try is
  // due (the poll interval, doubled after each refusal up to 15 minutes) or
  // HOTMAIL.EmailAddr, HOTMAIL.PassWord or HOTMAIL.Gateway has changed:
  // until then connect gives false without a request. A failed TLS with an
  // https:// gateway (handshake or certificate) waits the same way.
  bool connect();
  // preLoop: one poll.
  void preLoop();
  void reOpenInbox();
  // wait sleeps n seconds on the calling thread's interrupt; false when interrupted.
  static bool wait(int n);

  // The current connection, handed over whole under the client's lock.
  struct Connection {
    std::shared_ptr<cindral::Session> session;
    std::shared_ptr<cindral::CindralStore> store;
    std::shared_ptr<cindral::CindralFolder> inbox;
    std::shared_ptr<cindral::CindralFolder> spambox;
  };
  Connection current();

  std::atomic<bool> connected{false};
  std::atomic<int> freq{50};
  const bool debug;
  // endProcess: how "Invalid INBOX" ends the engine (tests replace it).
  std::function<void(int)> endProcess;
  std::shared_ptr<H_MsgQueue> queue() const { return q_; }
  std::shared_ptr<H_Filter> filterThread();

  // A message (by URI) is queued at most once: from its put until the
  // filter is done with it, later polls pass it by.
  bool markPending(const std::string& uri);
  void donePending(const std::string& uri);
  size_t pendingCount();

 protected:
  void run() override;

 private:
  HOTMAIL(bool debug, std::shared_ptr<QVConfig> config, std::shared_ptr<Classifier> classifier);
  void startFilter();
  // account: the settings a login uses, as they stand now.
  std::string account() const;
  // waitForPoll sleeps until the next poll: freq seconds, or after a
  // refused login until its next try; false when interrupted or stopped.
  bool waitForPoll();

  std::shared_ptr<QVConfig> config_;
  std::shared_ptr<Classifier> sf_;
  std::atomic<std::shared_ptr<LoginBackoff>> login_{std::make_shared<LoginBackoff>()};
  std::recursive_mutex lock_;  // the client's lock: connect and the connection hand-over
  Connection conn_;
  std::mutex fltrMutex_;  // the store and the filter thread (never held across a request)
  std::shared_ptr<msgmgr::qv::MsgStore> msgStore_;
  std::shared_ptr<H_MsgQueue> q_;
  std::shared_ptr<H_Filter> fltr_;
  std::mutex pendingMutex_;
  std::set<std::string> pending_;  // queued or being filtered
};

}  // namespace email::hotmail

#endif  // EMAIL_HOTMAIL_HOTMAIL_H
