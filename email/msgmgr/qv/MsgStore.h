// MsgStore.h - the message store: a copy of every filtered message in the
// folder "MsgStore", listed in the message table "mailrec.dat".
//
// Producers (the POP3 proxy's sessions, the IMAP and Hotmail filter
// threads) hand every filtered message, with its X-JunkStats header, to
// write(); the store keeps its own copy. The thread "MsgStore Thread" first
// rebuilds the table from the stored files (on a thread of its own), waits
// until the maximum is set, and then files the queued messages, junk first,
// as "J" or "H" + QVHash + ".eml", appending a record for each and keeping
// each letter below the maximum. A message whose good score is zero, or that
// comes from or goes to a Mailing.Lists address, is not stored.
//
//   auto store = email::msgmgr::qv::MsgStore::create(cfg);   // made and started
//   store->setMaxMsgs(1500);
//   store->write(&msg, isJunk);                                // queued: 0
#ifndef EMAIL_MSGMGR_QV_MSGSTORE_H
#define EMAIL_MSGMGR_QV_MSGSTORE_H

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "email/QVConfig.h"
#include "email/rt/ServiceThread.h"
#include "email/util/Message.h"

namespace email::msgmgr::qv {

// ReturnCodes: the results of the store's operations.
class ReturnCodes : public rt::ServiceThread {
 public:
  static constexpr int kDone = 0;         // queued, stored, or not to be stored
  static constexpr int kFailed = 255;     // not written, or an enqueue interrupted while it waited
  static constexpr int kNoHeaders = 251;  // the table update could not read the message's headers

 protected:
  using rt::ServiceThread::ServiceThread;
};

class MsgStore : public ReturnCodes {
 public:
  static constexpr const char* kFolder = "MsgStore";
  static constexpr size_t kQueueBound = 200;
  // How long the rebuild waits for "AddrRead" to go before it goes on.
  static constexpr int kAddrReadLimitSeconds = 300;

  // MsgQueue: a first-in first-out list of messages, bounded by kQueueBound.
  class MsgQueue {
   public:
    void put(util::Message message);
    // get takes the front message; nullopt when the queue is empty.
    std::optional<util::Message> get();
    bool isFull() const;
    bool isEmpty() const;
    size_t size() const;

   private:
    mutable std::mutex m_;
    std::deque<util::Message> list_;
  };

  // The constructor makes the folder "MsgStore" when missing and names the
  // thread; start() (or create) runs it. installDir holds "MsgStore",
  // "mailrec.dat", "mailrec.lock" and "AddrRead".
  explicit MsgStore(std::shared_ptr<QVConfig> config, std::string installDir = ".");
  // create makes the store and starts its thread.
  static std::shared_ptr<MsgStore> create(std::shared_ptr<QVConfig> config, std::string installDir = ".");

  // setMaxMsgs sets the number of stored files per letter (Max.Messages);
  // storing begins once it is set. A negative count is taken as 1500.
  void setMaxMsgs(int count);
  int maxMsgs() const noexcept { return maxMsgs_.load(); }

  // write queues a copy of a filtered message: 0 when queued (or when
  // message is null); 255 when the caller was interrupted while it waited
  // for room. Calls are served one at a time; a caller waits in 200 ms steps
  // while its queue holds 200 messages.
  int write(const util::Message* message, bool isJunk);

  // msgWrite stores one message: 0 when stored, already stored or not to be
  // stored; 255 when it was not written.
  int msgWrite(const util::Message& message, bool isJunk);
  // updateMsgTbl appends the record of a stored message: 0, or 251 when the
  // message's headers cannot be read.
  int updateMsgTbl(const util::Message& message, const std::string& fileName);
  // restoreMailRecList rebuilds the table from the stored files; false when
  // the folder cannot be listed.
  bool restoreMailRecList();
  // filteredByRule: the message is not to be stored (a good score of zero,
  // or a mailing list).
  bool filteredByRule(const util::Message& message);
  // isMailingList: a sender or recipient address holds a Mailing.Lists entry
  // (compared without case).
  bool isMailingList(const util::Message& message);
  // mimeToString: the message's RFC 822 text with CR LF line ends; nullopt
  // when it cannot be written whole.
  std::optional<std::string> mimeToString(const util::Message& message);
  // trimDirList keeps each letter's files within the maximum.
  void trimDirList();
  // storeOne stores a message taken from a queue: msgWrite, retried up to 11
  // times (5 s apart for junk, 500 ms for good mail) while it fails.
  void storeOne(const util::Message& message, bool isJunk);
  // msWait waits n seconds; interrupts are ignored.
  static void msWait(int n);

  // Counts for those who watch the store (and tests).
  size_t queued(bool isJunk) const { return (isJunk ? junk_ : good_).size(); }
  const std::string& folder() const noexcept { return storeDir_; }

 protected:
  void run() override;

 private:
  std::shared_ptr<QVConfig> config_;
  std::string dir_;
  std::string storeDir_;
  MsgQueue junk_;
  MsgQueue good_;
  std::atomic<int> maxMsgs_{-1};
  std::mutex writeMutex_;
};

}  // namespace email::msgmgr::qv

#endif  // EMAIL_MSGMGR_QV_MSGSTORE_H
