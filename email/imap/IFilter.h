// IFilter.h - the IMAP filter thread: classifies the queued INBOX messages,
// hands each to the message store with its X-JunkStats header, leaves good
// mail in INBOX as it is (read or unread) and moves junk into "SpamBox".
//
// The client (IMAP) and its filter thread share an ImapContext: the one
// connection, the queue, the classifier, the heartbeat `loopCountReset` and
// the way to the message store. The filter never changes a subject.
//
//   auto ctx = std::make_shared<ImapContext>(config, store);
//   auto f = IFilter::create(ctx);     // made and started
//   if (f->newMsg(msg.get())) ctx->queue.put(msg);
//   f->stopThread();                   // what is still queued is dropped
#ifndef EMAIL_IMAP_IFILTER_H
#define EMAIL_IMAP_IFILTER_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "email/QVConfig.h"
#include "email/filter/JunkMarks.h"
#include "email/filter/SpamFilter.h"
#include "email/imap/IMsgQueue.h"
#include "email/imap/ImapStore.h"
#include "email/rt/ServiceThread.h"
#include "email/util/Message.h"

namespace email::imap {

// MsgClassifier: the classification step (the engine's is a SpamFilter).
class MsgClassifier {
 public:
  virtual ~MsgClassifier() = default;
  // classifyEmail: true for junk; may throw util::MissingValueError or any
  // other failure. The scores stay readable afterwards, also after a failure.
  virtual bool classifyEmail(const util::Message& msg) = 0;
  virtual double getSpamProbability() const = 0;
  virtual double getNoSpamProbability() const = 0;
};

class SpamFilterClassifier final : public MsgClassifier {
 public:
  explicit SpamFilterClassifier(std::unique_ptr<filter::SpamFilter> f) : f_(std::move(f)) {}
  bool classifyEmail(const util::Message& msg) override { return f_->classifyEmail(msg, std::string()); }
  double getSpamProbability() const override { return f_->getSpamProbability(); }
  double getNoSpamProbability() const override { return f_->getNoSpamProbability(); }

 private:
  std::unique_ptr<filter::SpamFilter> f_;
};

// ImapContext: what the client and its filter thread share.
struct ImapContext {
  using StoreSink = std::function<void(const util::Message&, bool isJunk)>;

  ImapContext(std::shared_ptr<const QVConfig> cfg, std::shared_ptr<ImapStore> st)
      : config(std::move(cfg)), store(std::move(st)) {}

  std::shared_ptr<const QVConfig> config;
  std::shared_ptr<ImapStore> store;
  IMsgQueue queue;
  std::shared_ptr<MsgClassifier> classifier;  // set before the first message is queued
  // loopCountReset: raised by the stuck detector, lowered by every sign of progress.
  std::atomic<bool> loopCountReset{false};

  void lowerHeartbeat() { loopCountReset.store(false); }
  void setSink(StoreSink sink);
  bool hasSink() const;
  void toStore(const util::Message& msg, bool isJunk);

 private:
  mutable std::mutex sinkMu_;
  StoreSink sink_;
};

class IFilter : public rt::ServiceThread {
 public:
  static constexpr const char* kSpamBox = "SpamBox";

  explicit IFilter(std::shared_ptr<ImapContext> ctx);
  // create makes the filter thread and starts it.
  static std::shared_ptr<IFilter> create(std::shared_ptr<ImapContext> ctx);

  // newMsg: the message is to be filtered: always with IMAP.Rescan on,
  // otherwise unless "MsgStore/H" + its QVHash + ".eml" exists. Fetches the
  // header (connection errors pass through).
  bool newMsg(ImapMessage* msg);
  // filter handles one message from the queue.
  void filter(const ImapMessagePtr& msg);
  // moveToSpamBox: up to three attempts, a second's pause after each
  // failed one; true when the message is in SpamBox and gone or flagged
  // \Deleted in INBOX.
  bool moveToSpamBox(const ImapMessage& msg);
  // wait sleeps n seconds; false when interrupted.
  static bool wait(int n);
  // overSizeLimit: the message is larger than a response may carry (it is
  // then left in INBOX untouched); says so in one line.
  static bool overSizeLimit(const MsgInfo& info, const ImapStore& store);

  int currRetCodeMult() const { return marks_.currRetCodeMult(); }

 protected:
  void run() override;

 private:

  std::shared_ptr<ImapContext> ctx_;
  std::mutex lock_;  // newMsg and the hand-over to the store
  filter::JunkMarks marks_;
};

}  // namespace email::imap

#endif  // EMAIL_IMAP_IFILTER_H
