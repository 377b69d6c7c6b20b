#include "email/msgmgr/qv/MsgStore.h"

#include <exception>
#include <functional>
#include <vector>

#include "common/Cp1252.h"
#include "common/LockFile.h"
#include "common/MailRecord.h"
#include "email/ExceptionDisplay.h"
#include "email/msgmgr/qv/DirUtil.h"
#include "email/msgmgr/qv/MailRec.h"
#include "email/msgmgr/qv/MessageFields.h"
#include "email/rt/DiskWrite.h"
#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "email/util/Util.h"
#include "platform/Files.h"

namespace email::msgmgr::qv {

namespace {

constexpr int kDefaultMax = 1500;

// The one-time rebuild of the table from the stored files.
class RebuildThread : public rt::ServiceThread {
 public:
  explicit RebuildThread(std::function<void()> body)
      : rt::ServiceThread("MsgStore Rebuild"), body_(std::move(body)) {}

 protected:
  void run() override {
    body_();
    body_ = nullptr;
  }

 private:
  std::function<void()> body_;
};

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// ---- MsgQueue ----

void MsgStore::MsgQueue::put(util::Message message) {
  std::lock_guard<std::mutex> g(m_);
  list_.push_back(std::move(message));
}

std::optional<util::Message> MsgStore::MsgQueue::get() {
  std::lock_guard<std::mutex> g(m_);
  if (list_.empty()) return std::nullopt;
  util::Message m = std::move(list_.front());
  list_.pop_front();
  return m;
}

bool MsgStore::MsgQueue::isFull() const {
  std::lock_guard<std::mutex> g(m_);
  return list_.size() >= kQueueBound;
}

bool MsgStore::MsgQueue::isEmpty() const {
  std::lock_guard<std::mutex> g(m_);
  return list_.empty();
}

size_t MsgStore::MsgQueue::size() const {
  std::lock_guard<std::mutex> g(m_);
  return list_.size();
}

// ---- MsgStore ----

MsgStore::MsgStore(std::shared_ptr<QVConfig> config, std::string installDir)
    : ReturnCodes("MsgStore Thread"),
      config_(std::move(config)),
      dir_(std::move(installDir)),
      storeDir_(dir_ + "/" + kFolder) {
  if (!platform::directoryExists(storeDir_)) platform::makeDirectory(storeDir_);
}

std::shared_ptr<MsgStore> MsgStore::create(std::shared_ptr<QVConfig> config, std::string installDir) {
  auto store = std::make_shared<MsgStore>(std::move(config), std::move(installDir));
  store->start();
  return store;
}

void MsgStore::setMaxMsgs(int count) {
  if (count < 0) {
    rt::out("MsgStore: Max.Messages " + std::to_string(count) + " is not a count, using " +
            std::to_string(kDefaultMax));
    count = kDefaultMax;
  }
  maxMsgs_.store(count);
}

void MsgStore::msWait(int n) { rt::sleepUninterrupted(rt::Millis(int64_t(n) * 1000)); }

int MsgStore::write(const util::Message* message, bool isJunk) {
  if (!message) return kDone;
  MsgQueue& queue = isJunk ? junk_ : good_;
  std::lock_guard<std::mutex> serve(writeMutex_);
  // The mail never waits long for the store: after kRoomWait (at once while
  // copies are being dropped already) the copy is dropped and counted.
  const int64_t giveUp = rt::nowMs() + (roomDrops_ > 0 ? 0 : kRoomWait.count());
  while (queue.isFull()) {
    if (rt::nowMs() >= giveUp) {
      if (roomDrops_++ == 0)
        rt::out("MsgStore: the store's queue has had no room for " + std::to_string(kRoomWait.count()) +
                " ms; copies are dropped until it has room again");
      return kFailed;
    }
    if (!rt::sleepFor(rt::Millis(100))) {
      rt::out(isJunk ? "   SPAM Queue FULL !!!" : "   HAMM Queue FULL !!!");
      return kFailed;
    }
  }
  if (roomDrops_ > 0) {
    rt::out("MsgStore: the store's queue has room again; " + std::to_string(roomDrops_) + " cop" +
            (roomDrops_ == 1 ? "y was" : "ies were") + " dropped");
    roomDrops_ = 0;
  }
  queue.put(*message);
  work_.notify_all();
  return kDone;
}

// ---- TableChanges ----

void MsgStore::TableChanges::add(MailRec::Record record) {
  std::erase_if(added, [&](const MailRec::Record& r) { return r.QVHash == record.QVHash; });
  added.push_back(std::move(record));
}

void MsgStore::TableChanges::pruned(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    std::string stem = name.substr(0, name.find('.'));
    std::erase_if(added, [&](const MailRec::Record& r) { return r.MsgType + r.QVHash.value_or("") == stem; });
    gone.push_back(name);
  }
}

void MsgStore::TableChanges::take(TableChanges& other) {
  // Deletions first: a file pruned in other goes with the record this
  // batch holds for it.
  pruned(other.gone);
  for (auto& r : other.added) add(std::move(r));
  other.added.clear();
  other.gone.clear();
}

// ---- the store thread ----

std::optional<std::pair<util::Message, bool>> MsgStore::takeNext(bool junkFirst) {
  if (junkFirst) {
    if (auto m = junk_.get()) return std::make_pair(std::move(*m), true);
  }
  if (auto m = good_.get()) return std::make_pair(std::move(*m), false);
  return std::nullopt;
}

void MsgStore::run() {
  // The rebuild runs beside the storing: the records of what is stored
  // meanwhile wait until it has ended.
  rebuilding_ = true;
  auto self = std::static_pointer_cast<MsgStore>(shared_from_this());
  auto rebuild = std::make_shared<RebuildThread>([self] {
    self->restoreMailRecList();
    self->rebuilding_ = false;
  });
  if (!rebuild->start()) {
    restoreMailRecList();
    rebuilding_ = false;
  }
  rebuild.reset();
  while (maxMsgs_.load() == -1) {
    if (ending_) endTried_ = true;  // nothing was stored: no record waits
    if (!rt::sleepFor(rt::Millis(200))) return;
  }
  TableChanges batch;
  prune(batch);
  applyTable(batch);
  while (!stopped.load()) {
    // At the end the records that wait get one last try, which the end
    // waits for.
    bool ending = ending_.load();
    writePending(ending);
    if (ending) endTried_ = true;
    spellOver();
    // Junk first, then good mail: junk that arrives while good mail is
    // filed waits until the good queue is empty.
    bool stored = false;
    bool junkPhase = true;
    for (;;) {
      busy_ += 1;
      auto next = takeNext(junkPhase);
      if (!next) {
        busy_ -= 1;
        break;
      }
      junkPhase = next->second;
      fileOne(next->first, next->second, batch);
      stored = true;
      if (batch.added.size() >= kTableBatch) applyTable(batch);
      busy_ -= 1;
    }
    if (stored) {
      busy_ += 1;
      prune(batch);
      applyTable(batch);
      // Copies filed after the end's try: their records get a try of their
      // own (the end waits for it, so this is said before busy_ drops).
      if (ending_) endTried_ = false;
      busy_ -= 1;
      continue;
    }
    // Nothing queued: wait up to a second for a message (an interrupt only
    // makes the thread look at its stop flag).
    std::unique_lock<std::mutex> lk(workMutex_);
    rt::current().waitFor(lk, work_, rt::Millis(1000),
                          [&] { return !junk_.isEmpty() || !good_.isEmpty() || (ending_ && !endTried_); });
  }
}

void MsgStore::storeOne(const util::Message& message, bool isJunk) {
  TableChanges changes;
  fileOne(message, isJunk, changes);
  applyTable(changes);
}

void MsgStore::fileOne(const util::Message& message, bool isJunk, TableChanges& changes) {
  std::string diskError;
  int rc = writeMessage(message, isJunk, changes, &diskError);
  if (rc == kDone) {
    storedSinceFailure_ = true;
    spellOver();
    return;
  }
  if (!diskError.empty()) {
    // The store's folder takes no file (a full disk): the copy is dropped
    // now rather than tried again while the mail waits behind it. Small
    // copies may fit between failures: the spell goes on until storing has
    // worked for a while.
    if (failing_.empty()) {
      rt::out("MsgStore: cannot store messages in " + std::string(kFolder) + " (" + diskError +
              "); copies are dropped until storing works again");
      failing_ = diskError;
    }
    ++notStored_;
    lastFailureMs_ = rt::nowMs();
    storedSinceFailure_ = false;
    return;
  }
  std::string line = isJunk ? " Ignoring Duplicate SPAM : " : " Ignoring Duplicate HAMM : ";
  try {
    line += message.getHeaderJoined("From", ";").value_or("");
  } catch (const std::exception& e) {
    line += std::string(isJunk ? "Exception in MsgStore.run [SPAM] : " : "Exception in MsgStore.run [HAMM] : ") +
            e.what();
  }
  rt::out(line);
}

void MsgStore::spellOver() {
  if (failing_.empty() || !storedSinceFailure_ || rt::nowMs() - lastFailureMs_ < kSpellQuiet.count()) return;
  rt::out("MsgStore: storing again; " + std::to_string(notStored_) + " message" + (notStored_ == 1 ? "" : "s") +
          " could not be stored (" + failing_ + ")");
  failing_.clear();
  notStored_ = 0;
}

size_t MsgStore::flush(rt::Millis limit) {
  ending_ = true;
  work_.notify_all();
  const int64_t deadline = rt::nowMs() + limit.count();
  auto waiting = [&] { return queued(true) + queued(false) + busy_.load(); };
  while ((waiting() > 0 || !endTried_) && isAlive() && rt::nowMs() < deadline)
    rt::sleepUninterrupted(rt::Millis(20));
  return waiting();
}

int MsgStore::msgWrite(const util::Message& message, bool isJunk) {
  TableChanges changes;
  int rc = writeMessage(message, isJunk, changes, nullptr);
  applyTable(changes);
  return rc;
}

int MsgStore::writeMessage(const util::Message& message, bool isJunk, TableChanges& changes,
                           std::string* diskError) {
  if (filteredByRule(message)) return kDone;
  try {
    int64_t hash = util::Util::getMsgID(&message);
    if (hash < 0) {
      // Every such message would share the name "-1" and replace another's file.
      rt::out("\tmsgWrite: no store id, message not stored");
      return kDone;
    }
    std::string id = std::to_string(hash);
    std::string name = (isJunk ? "J" : "H") + id + ".eml";
    std::string twin = (isJunk ? "H" : "J") + id + ".eml";
    std::string path = storeDir_ + "/" + name;
    if (platform::fileExists(path)) {
      rt::out("\tmsgWrite: " + std::string(kFolder) + "/" + name + " already exists");
      return kDone;
    }
    auto text = mimeToString(message);
    if (!text) return kFailed;
    // Written under a private name and renamed, so a store file is always
    // whole; only then does the other letter's copy go, so a failed write
    // never leaves the message without a copy.
    std::string why;
    if (!rt::replaceFile(path, *text, &why)) {
      if (diskError) *diskError = why;
      return kFailed;
    }
    std::string twinPath = storeDir_ + "/" + twin;
    if (platform::fileExists(twinPath) && platform::deleteFile(twinPath)) changes.pruned({twin});
    if (maxMsgs_.load() != -1) {
      // The record replaces any earlier one of this message (the other
      // letter's among them); a file pruned here takes its record along.
      if (auto record = recordOf(message, name)) changes.add(std::move(*record));
      prune(changes);
    }
    return kDone;
  } catch (const std::exception& e) {
    rt::out("Exception in MsgStore.msgWrite : " + std::string(e.what()));
    return kFailed;
  }
}

std::optional<MailRec::Record> MsgStore::recordOf(const util::Message& message, const std::string& fileName) {
  try {
    MailRec::Record record = MailRec::recordFor(std::string_view(fileName).substr(0, fileName.find('.')));
    record.FromAddr = tableFrom(message);
    auto subject = message.getDecodedSubject();
    record.DateStr = tableDate(message);
    record.Subject = subject ? stripJunkTag(*subject) : "[No Subject]";
    return record;
  } catch (const std::exception& e) {
    rt::out("Exception in MsgStore.updateMsgTbl : " + std::string(e.what()));
    return std::nullopt;
  }
}

void MsgStore::applyTable(TableChanges& changes) {
  // Changes that wait go first, in their order.
  if (&changes != &pending_) pending_.take(changes);
  writePending(ending_.load());
}

void MsgStore::writePending(bool force) {
  if (pending_.empty()) return;
  if (rebuilding_) {
    // The start-up rebuild still waits for the table: at the end of the
    // process the next start's rebuild lists these files.
    if (ending_) rt::out("MsgStore.updateMsgTbl : " + std::to_string(pending_.added.size()) +
                         " records wait for the next start");
    return;
  }
  if (!force && rt::nowMs() < nextTableTry_) return;
  // The table is never waited for: while another writer holds it, or it
  // cannot be written, the records wait here and are tried again later.
  // None of its records is decoded for this: a damaged record elsewhere
  // never costs these.
  MailRec mr(dir_);
  std::string why = rt::injectedWriteError(dir_ + "/" + common::kMailTableLock);
  common::LockFile::Result r = why.empty() ? mr.tryLockDatFile() : common::LockFile::Result::Failed;
  bool locked = r == common::LockFile::Result::Locked || r == common::LockFile::Result::TookOver;
  if (!locked && why.empty()) why = mr.lockError();
  if (locked) why = rt::injectedWriteError(mr.datPath());
  if (locked && why.empty()) {
    // A file that another writer moved or deleted while the records waited
    // (the retrain window's commit) gets no record.
    std::erase_if(pending_.added, [&](const MailRec::Record& rec) {
      return !platform::fileExists(storeDir_ + "/" + rec.MsgType + rec.QVHash.value_or("") + ".eml");
    });
    size_t count = pending_.added.size();
    if (mr.replaceStoreRecords(pending_.added, pending_.gone, &why)) {
      mr.unlockDatFile();
      pending_.added.clear();
      pending_.gone.clear();
      nextTableTry_ = 0;
      if (!tableWait_.empty()) {
        rt::out("MsgStore: the records that waited are in mailrec.dat (" + std::to_string(count) + " added)");
        tableWait_.clear();
        tableCauses_.clear();
      }
      return;
    }
    mr.unlockDatFile();
  }
  nextTableTry_ = rt::nowMs() + kTableRetry.count();
  if (ending_) {
    // At the end of the process: the next start's rebuild lists the files.
    rt::out("MsgStore.updateMsgTbl : " + std::to_string(pending_.added.size()) + " records wait for the next start");
    return;
  }
  std::string cause = r == common::LockFile::Result::Busy ? "another program holds mailrec.lock" : why;
  if (tableWait_.empty()) {
    tableWait_ = cause;
    tableCauses_ = {cause};
    rt::out("MsgStore: records of stored messages wait (" + tableWait_ +
            "); they are added as soon as the table can be written");
  } else if (tableCauses_.insert(cause).second) {
    // A try that fails for another reason says so, once per reason.
    rt::out("MsgStore: " + std::to_string(pending_.added.size()) + " records of stored messages still wait (" + cause +
            ")");
  }
}

int MsgStore::updateMsgTbl(const util::Message& message, const std::string& fileName) {
  auto record = recordOf(message, fileName);
  if (!record) return kNoHeaders;
  TableChanges changes;
  changes.add(std::move(*record));
  applyTable(changes);
  return kDone;
}

bool MsgStore::restoreMailRecList() {
  std::vector<std::string> names;
  if (platform::directoryExists(storeDir_)) {
    auto all = platform::listDirectory(storeDir_);
    if (!all) return false;
    for (auto& n : *all)
      if (n.size() > 4 && endsWith(n, ".eml")) names.push_back(std::move(n));
  }

  MailRec mr(dir_);
  if (!mr.waitForLock()) {
    rt::out("MsgStore.restoreMailRecList: mailrec.dat not rebuilt");
    return false;
  }
  mr.load();  // the old table is replaced whole below

  std::string addrRead = dir_ + "/AddrRead";
  int addrReadWaits = kAddrReadLimitSeconds / 2;
  std::string table;
  for (const auto& name : names) {
    while (addrReadWaits > 0 && platform::fileExists(addrRead)) {
      msWait(2);
      if (--addrReadWaits == 0)
        rt::out("MsgStore.restoreMailRecList: AddrRead still there after " +
                std::to_string(kAddrReadLimitSeconds) + " s, going on");
    }
    if (auto record = mr.newRecord(name)) {
      MailRec::MailRecDat dat = MailRec::buildRecordBytes(record->MsgType + record->QVHash.value_or(""),
                                                          record->MD5Hash, record->DateStr, record->FromAddr,
                                                          record->Subject, record->ListAddr);
      table += common::toView(dat.bytes);
    }
  }
  if (table.empty())
    platform::deleteFile(mr.datPath());
  else if (!common::rewriteMailTable(mr.datPath(), table))
    rt::out("MailRec: mrDat.create failed");
  mr.unlockDatFile();
  return true;
}

bool MsgStore::filteredByRule(const util::Message& message) {
  try {
    auto stats = message.getHeaderJoined("X-JunkStats", ";");
    if (stats && endsWith(*stats, "/ 0.0")) return true;
  } catch (const std::exception& e) {
    rt::out("Exception in MsgStore.filteredByRule : " + std::string(e.what()));
    return false;
  }
  return isMailingList(message);
}

bool MsgStore::isMailingList(const util::Message& message) {
  if (!config_) return false;
  std::string lists = config_->getStringParam("Mailing.Lists");
  std::vector<std::string> entries;
  size_t start = 0;
  for (;;) {
    size_t comma = lists.find(',', start);
    std::string entry = lists.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!entry.empty()) entries.push_back(common::asciiLower(entry));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (entries.empty()) return false;
  try {
    for (const auto& address : addressTexts(message)) {
      std::string lower = common::asciiLower(address);
      for (const auto& entry : entries)
        if (lower.find(entry) != std::string::npos) return true;
    }
  } catch (const std::exception&) {
    return false;
  }
  return false;
}

std::optional<std::string> MsgStore::mimeToString(const util::Message& message) {
  try {
    return message.toString();
  } catch (const util::MessagingError&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
    rt::out("Exception in MsgStore : mimeToString");
    return std::nullopt;
  }
}

void MsgStore::trimDirList() {
  TableChanges changes;
  prune(changes);
  applyTable(changes);
}

void MsgStore::prune(TableChanges& changes) {
  int max = maxMsgs_.load();
  if (max < 0) return;
  for (auto pattern : {&DirUtil::goodStoreFile, &DirUtil::junkStoreFile}) {
    DirUtil dir(storeDir_, pattern);
    if (double(dir.count()) > DirUtil::limitFor(max)) changes.pruned(dir.trimToNewest(max));
  }
}

}  // namespace email::msgmgr::qv
