// pop3proxy.h - the listener of the local POP3 proxy.
//
// The listener waits on POP3.Port of the loopback interface (127.0.0.1 and
// ::1, or neither while another program holds either; ::1 is left out only
// on a machine without IPv6), or on the sockets the supervisor handed down
// (useListeners), and serves one mail-program connection at a time: a
// second connection waits in the system's queue, without a greeting, until
// the current session has ended. It owns the one classifier that all
// sessions share. The supervisor drives it:
//
//   auto p = std::make_shared<pop3proxy>(port, model, config);
//   pop3proxy::setDEBUG(debugPOP3);
//   p->start();
//   p->setMsgStore(store);
//   ...
//   if (!p->isAlive() && p->bindError) { /* wait 10 s before the next one */ }
//   p->stopThread();
//
// Nothing is accepted before the store has been handed over. Stopping the
// listener during a session ends that session as well.
#ifndef EMAIL_POP3PROXY_POP3PROXY_H
#define EMAIL_POP3PROXY_POP3PROXY_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "email/QVConfig.h"
#include "email/filter/BooleanArrays.h"
#include "email/filter/SpamFilter.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/pop3proxy/RetrFilter.h"
#include "email/pop3proxy/pop3proxyworker.h"
#include "email/rt/ServiceThread.h"
#include "platform/Socket.h"

namespace email::pop3proxy {

// RefusalLog keeps the lines about refused connections bounded: the first
// few refusals are written one line each, later ones are counted and
// written as one line per period with their count (a program of another
// user that connects without end cannot fill the log).
class RefusalLog {
 public:
  static constexpr int kFirst = 5;
  static constexpr int64_t kPeriodMs = 60000;

  explicit RefusalLog(int first = kFirst, int64_t periodMs = kPeriodMs) : first_(first), periodMs_(periodMs) {}
  // refused: a refusal at nowMs described by line; the lines to write now.
  std::vector<std::string> refused(const std::string& line, int64_t nowMs);
  // tick: the count line when a period with uncounted refusals has passed.
  std::vector<std::string> tick(int64_t nowMs);

 private:
  int first_;
  int64_t periodMs_;
  int written_ = 0;
  long long counted_ = 0;
  int64_t periodStart_ = 0;
};

class pop3proxy : public rt::ServiceThread {
 public:
  // FilterFactory makes the filter of one new session.
  using FilterFactory = std::function<std::unique_ptr<RetrFilter>()>;

  // The engine's listener: builds the shared classifier SpamFilter(model,
  // config) on the caller's thread; its sessions classify, mark and store
  // every retrieved message. opt: tests only.
  pop3proxy(int port, std::shared_ptr<const filter::BooleanArrays> model, std::shared_ptr<QVConfig> config,
            SessionOptions opt = {});
  // A listener whose sessions use the filters that factory makes (null:
  // messages pass unchanged); opt changes the upstream port and the line
  // time-out (tests only).
  pop3proxy(int port, std::shared_ptr<QVConfig> config, FilterFactory factory, SessionOptions opt = {});

  // sharedClassifier: the classifier of the newest listener; null once a
  // listener's run has ended.
  static std::shared_ptr<filter::SpamFilter> sharedClassifier();

  // setDEBUG sets the class-wide POP3 debug flag and the shared
  // classifier's debug flag.
  static void setDEBUG(bool on);
  static bool debug();
  // shortSleep sleeps n seconds when n < 250, otherwise n milliseconds; an
  // interrupt ends it quietly.
  static void shortSleep(int n);

  // setMsgStore hands the message store over; the listener accepts
  // connections from then on.
  void setMsgStore(std::shared_ptr<msgmgr::qv::MsgStore> store);
  std::shared_ptr<msgmgr::qv::MsgStore> msgStore() const { return store_.load(); }
  // storeHandedOver lets the listener accept connections without a store
  // (tests whose sessions store nothing).
  void storeHandedOver() { storeSet_.store(true); }

  // useListeners: the listener serves on copies of these sockets (the ones
  // the engine's supervisor opened and handed down) instead of binding its
  // own; call before start. Their port is the port served.
  void useListeners(std::shared_ptr<const platform::TcpListener> held) { held_ = std::move(held); }

  // shareListener: copies of the sockets this listener serves on (for a
  // supervisor that takes them over); null while it serves on none.
  std::shared_ptr<const platform::TcpListener> shareListener();

  int port() const { return port_; }
  // boundPort: the port actually bound (differs from port() only for 0); -1 before.
  int boundPort() const { return boundPort_.load(); }

  std::atomic<bool> bindError{false};

 protected:
  void run() override;
  std::shared_ptr<QVConfig> config_;

 private:
  // runEnded runs when the run ends, on every path: the shared classifier
  // is cleared (when it is still this listener's).
  void runEnded();
  std::unique_ptr<RetrFilter> engineFilter();

  std::shared_ptr<filter::SpamFilter> classifier_;  // this listener's, null for a factory listener
  int port_;
  FilterFactory factory_;
  SessionOptions opt_;
  std::atomic<bool> storeSet_{false};
  std::atomic<std::shared_ptr<msgmgr::qv::MsgStore>> store_;
  std::atomic<int> boundPort_{-1};
  std::mutex lstMutex_;
  platform::TcpListener* lst_ = nullptr;  // guarded by lstMutex_ for wake()
  std::shared_ptr<const platform::TcpListener> held_;
};

}  // namespace email::pop3proxy

#endif  // EMAIL_POP3PROXY_POP3PROXY_H
