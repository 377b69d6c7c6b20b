// MsgStore.h - the message store: a copy of every filtered message in the
// folder "MsgStore", listed in the message table "mailrec.dat".
//
// Producers (the POP3 proxy's sessions, the IMAP and Hotmail filter
// threads) hand every filtered message, with its X-JunkStats header, to
// write(); the store keeps its own copy. The thread "MsgStore Thread"
// rebuilds the table from the stored files (on a thread of its own) and, as
// soon as the maximum is set, files the queued messages, junk first, as "J"
// or "H" + QVHash + ".eml", keeping each letter below the maximum. The
// table follows the store: one record per stored file, written a batch of
// messages at a time (held back while the rebuild runs). A message whose
// good score is zero, or that comes from or goes to a Mailing.Lists
// address, is not stored.
//
// The store never holds the mail up on a write that fails: a copy that
// cannot be written (a full disk) is dropped at once, with one line naming
// the cause for the whole spell of failures and one line once storing has
// worked again for a minute. Nor does it wait for the table: while another
// program holds "mailrec.lock", or the lock or the table cannot be written,
// the message files are still written and their records wait aside; the
// store looks again every few seconds and adds them as soon as it can (one
// line when records begin to wait, one for each other reason a later try
// fails for, one when they are in). A try that a full disk cut short leaves
// what it wrote; the next one appends the rest. A producer waits
// for room in a full queue for at most kRoomWait; then its copy is dropped
// and counted.
//
//   auto store = email::msgmgr::qv::MsgStore::create(cfg);   // made and started
//   store->setMaxMsgs(1500);
//   store->write(&msg, isJunk);                                // queued: 0
//   ...
//   size_t lost = store->flush(rt::Millis(10000));            // at the end
#ifndef EMAIL_MSGMGR_QV_MSGSTORE_H
#define EMAIL_MSGMGR_QV_MSGSTORE_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "email/QVConfig.h"
#include "email/msgmgr/qv/MailRec.h"
#include "email/rt/ServiceThread.h"
#include "email/util/Message.h"

namespace email::msgmgr::qv {

// ReturnCodes: the results of the store's operations.
class ReturnCodes : public rt::ServiceThread {
 public:
  static constexpr int kDone = 0;         // queued, stored, or not to be stored
  static constexpr int kFailed = 255;     // not written, or not queued (interrupted, or no room in time)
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
  // The most messages filed before their records are written to the table.
  static constexpr size_t kTableBatch = 50;
  // How long a producer waits for room in a full queue before its copy is
  // dropped.
  static constexpr rt::Millis kRoomWait{1500};
  // How often records that wait for the table are tried again.
  static constexpr rt::Millis kTableRetry{3000};
  // How long storing must have worked again before a spell of failed writes
  // is said to be over.
  static constexpr rt::Millis kSpellQuiet{60000};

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
  // for room, or when its queue had no room for kRoomWait (the copy is
  // dropped and counted: one line when drops begin, one with their number
  // once a copy is queued again). Calls are served one at a time; a caller
  // waits in 100 ms steps while its queue holds 200 messages.
  int write(const util::Message* message, bool isJunk);

  // msgWrite stores one message and writes its record: 0 when stored,
  // already stored or not to be stored; 255 when it was not written.
  int msgWrite(const util::Message& message, bool isJunk);
  // updateMsgTbl writes the record of a stored message in the place of any
  // earlier record of that message: 0, or 251 when the message's headers
  // cannot be read.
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
  // trimDirList keeps each letter's files within the maximum; the records
  // of the files it deletes go with them.
  void trimDirList();
  // storeOne stores a message taken from a queue. A message whose file
  // cannot be written is dropped at once: the first of a spell of such
  // failures is said with its cause, and the end of the spell with the
  // number of messages it cost.
  void storeOne(const util::Message& message, bool isJunk);
  // flush waits until every queued message has been dealt with, at most
  // limit; gives how many were still waiting then. For the end of the
  // process: producers are stopped, and a table lock held by another writer
  // is not waited for (the next start's rebuild lists those files).
  size_t flush(rt::Millis limit);
  // msWait waits n seconds; interrupts are ignored.
  static void msWait(int n);

  // Counts for those who watch the store (and tests).
  size_t queued(bool isJunk) const { return (isJunk ? junk_ : good_).size(); }
  const std::string& folder() const noexcept { return storeDir_; }

 protected:
  void run() override;

 private:
  // TableChanges: what the table must learn of a batch of store changes.
  struct TableChanges {
    std::vector<MailRec::Record> added;
    std::vector<std::string> gone;  // deleted store files
    bool empty() const { return added.empty() && gone.empty(); }
    void add(MailRec::Record record);
    void pruned(const std::vector<std::string>& names);
    void take(TableChanges& other);
  };

  // writeMessage is msgWrite without the table: the record of a stored
  // message and the files pruned go to changes. When the message's file
  // cannot be written, diskError (when given) gets the cause.
  int writeMessage(const util::Message& message, bool isJunk, TableChanges& changes, std::string* diskError);
  // fileOne is storeOne with the table changes collected in changes.
  void fileOne(const util::Message& message, bool isJunk, TableChanges& changes);
  // recordOf: the table record of a message stored as fileName; nullopt
  // (with the line) when its headers cannot be read.
  std::optional<MailRec::Record> recordOf(const util::Message& message, const std::string& fileName);
  void prune(TableChanges& changes);
  // applyTable adds changes to those that wait and writes them to the
  // table when it can: not while the rebuild runs, nor while another writer
  // holds the lock or the lock or table cannot be written (then they wait,
  // and are tried again every kTableRetry).
  void applyTable(TableChanges& changes);
  // writePending writes the changes that wait, if the table can be had now
  // (force: without regard to kTableRetry).
  void writePending(bool force);
  // spellOver ends a spell of failed writes once storing has worked for
  // kSpellQuiet since its last failure.
  void spellOver();
  // takeNext gives the next queued message, junk first; nullopt when both
  // queues are empty.
  std::optional<std::pair<util::Message, bool>> takeNext(bool junkFirst);

  std::shared_ptr<QVConfig> config_;
  std::string dir_;
  std::string storeDir_;
  MsgQueue junk_;
  MsgQueue good_;
  std::atomic<int> maxMsgs_{-1};
  std::mutex writeMutex_;
  // Wakes the store thread when a message is queued.
  std::mutex workMutex_;
  std::condition_variable work_;
  // Messages taken from a queue whose filing has not finished.
  std::atomic<size_t> busy_{0};
  std::atomic<bool> rebuilding_{false};
  std::atomic<bool> ending_{false};
  // The store thread has tried the table once since the end began.
  std::atomic<bool> endTried_{false};
  // Store thread only: table changes that wait (for the rebuild's end, or
  // for the table), when they are tried again, and what was said of them.
  TableChanges pending_;
  int64_t nextTableTry_ = 0;
  std::string tableWait_;
  // The reasons said for the records that wait (each is said once).
  std::set<std::string> tableCauses_;
  // Store thread only: the spell of failed writes (its cause, the copies it
  // cost, when the last one failed and whether one has worked since).
  std::string failing_;
  size_t notStored_ = 0;
  int64_t lastFailureMs_ = 0;
  bool storedSinceFailure_ = false;
  // Producers (under writeMutex_): copies dropped for want of queue room.
  size_t roomDrops_ = 0;
};

}  // namespace email::msgmgr::qv

#endif  // EMAIL_MSGMGR_QV_MSGSTORE_H
