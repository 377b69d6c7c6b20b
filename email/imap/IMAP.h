// IMAP.h - the IMAP client "IMAP Client": filters one IMAP account.
//
// Made on the supervisor's thread, the client connects on its own thread
// (IMAP.Host, IMAP.UserName, IMAP.PassWord as written; plain IMAP on port
// 143), checks INBOX, makes "SpamBox" when missing and its own classifier;
// a server that never answers holds nobody but the client. Then it queues the
// unread, not yet filtered INBOX messages for its filter thread (IFilter),
// then polls every IMAP.Frequency seconds for about an hour and ends; the
// supervisor then makes a new client with a new connection. The stuck
// detector watches the heartbeat `loopCountReset`.
//
//   auto c = std::make_shared<imap::IMAP>(debugIMAP, model, config);
//   c->start();                 // connects, then filters
//   c->setMsgStore(store);
//   ...
//   c->stopThread();   // also ends a command in progress
#ifndef EMAIL_IMAP_IMAP_H
#define EMAIL_IMAP_IMAP_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "email/IMAP_WatchDog.h"
#include "email/LoginBackoff.h"
#include "email/QVConfig.h"
#include "email/filter/BooleanArrays.h"
#include "email/imap/IFilter.h"
#include "email/imap/IMsgQueue.h"
#include "email/imap/ImapStore.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "email/rt/ServiceThread.h"

namespace email::imap {

class IMAP : public rt::ServiceThread, public WatchedClient {
 public:
  static constexpr int kPort = 143;
  static constexpr int kCommandTimeoutMs = 120000;
  static constexpr int kConnectTimeoutMs = 30000;
  static constexpr int64_t kSizeLimit = 256000;  // new messages this big wait for the next first pass
  static constexpr size_t kSeenLimit = 1000;
  static constexpr int kReopenTries = 3;
  // kRetryPauseMs: the pause after a failed connection, and the first wait
  // after a refused login.
  static constexpr int kRetryPauseMs = 10000;

  struct Options {
    int port = kPort;
    int commandTimeoutMs = kCommandTimeoutMs;
    // connectTimeoutMs bounds the connect, the greeting and the login.
    int connectTimeoutMs = kConnectTimeoutMs;
    // maxLiteral: messages larger than this are left in INBOX unfiltered.
    size_t maxLiteral = ImapFramer::kDefaultMaxLiteral;
    // exitProcess ends the engine (missing INBOX); tests record it instead.
    std::function<void(int)> exitProcess;
    // classifier replaces the SpamFilter the client makes for itself.
    std::shared_ptr<MsgClassifier> classifier;
    // loginBackoff: the refused logins of the clients before this one (the
    // supervisor hands the same one to each); null: the client's own.
    std::shared_ptr<LoginBackoff> loginBackoff;
    // tlsServers: the servers seen with TLS (the engine's is
    // util::TlsServers::shared()); null: none remembered.
    util::TlsServers* tlsServers = nullptr;
  };

  IMAP(bool debug, std::shared_ptr<const filter::BooleanArrays> model, std::shared_ptr<QVConfig> config);
  IMAP(bool debug, std::shared_ptr<const filter::BooleanArrays> model, std::shared_ptr<QVConfig> config,
       Options opt);
  ~IMAP() override;

  // connect connects and logs in, checks INBOX and makes SpamBox; sets
  // `connected` on success, else pauses 10 s. After a refused login, or a
  // login that could not go under TLS (ImapStore's TlsError), it first waits
  // until the next try is due (or IMAP.Host, IMAP.UserName or IMAP.PassWord
  // changes); such a failure costs one line and no pause. The
  // client's thread does it first thing unless it has been done already.
  void connect();

  // setMsgStore hands the message store over; the first pass waits for it.
  void setMsgStore(std::shared_ptr<msgmgr::qv::MsgStore> store);
  // setStoreSink hands over any receiver of the filtered messages (tests).
  void setStoreSink(ImapContext::StoreSink sink);

  // The stuck detector's view.
  bool watchedAlive() const override { return isAlive(); }
  void watchedStop() override { stopThread(); }
  std::atomic<bool>& loopCountReset() override { return ctx_->loopCountReset; }

  // qMsg queues a message reported while polling, once per id.
  void qMsg(const ImapMessagePtr& msg);
  void preLoop();
  void loop();
  bool reOpenInbox();
  // getMsgHash: 32-bit hash of the message's identifying headers (0 when
  // the message is gone, 1 on another failure).
  uint32_t getMsgHash(ImapMessage& msg);
  // msgHashText: the joined header text that getMsgHash hashes.
  static std::u16string msgHashText(const util::Message& header);
  // trimSeen drops every second one of the 1000 oldest ids once there are
  // more than 1000.
  void trimSeen();
  // wait sleeps n seconds; false when interrupted.
  static bool wait(int n);

  std::vector<std::string> seenIds() const;
  void addSeenForTesting(const std::string& id);
  std::shared_ptr<IFilter> filterThread() const { return filter_; }
  std::shared_ptr<ImapContext> context() const { return ctx_; }
  int frequency() const { return frequency_; }

  std::atomic<bool> connected{false};

 protected:
  void run() override;

 private:
  void dispatchEvents();
  void onMessage(const MsgInfo& info);
  // account: the settings a login uses, as they stand now.
  std::string account() const;
  // refusedUntilNextTry notes a failed login of the account tried (why,
  // one line with the next try, at once when key changes) and ends the
  // connection.
  void refusedUntilNextTry(const std::string& why, const std::string& key);

  bool debug_;
  std::shared_ptr<const filter::BooleanArrays> model_;
  std::atomic<bool> connectTried_{false};
  std::shared_ptr<QVConfig> config_;
  Options opt_;
  std::shared_ptr<ImapContext> ctx_;
  std::shared_ptr<IFilter> filter_;
  std::string host_;
  std::string triedAccount_;  // the settings of the last login tried
  int frequency_ = -1;
  std::atomic<bool> storeSet_{false};
  mutable std::mutex lock_;  // the client's lock: seenmsgs
  std::deque<std::string> seenmsgs_;
};

}  // namespace email::imap

#endif  // EMAIL_IMAP_IMAP_H
