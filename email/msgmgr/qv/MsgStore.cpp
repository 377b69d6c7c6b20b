#include "email/msgmgr/qv/MsgStore.h"

#include <exception>
#include <vector>

#include "common/Cp1252.h"
#include "common/MailRecord.h"
#include "email/ExceptionDisplay.h"
#include "email/msgmgr/qv/DirUtil.h"
#include "email/msgmgr/qv/MailRec.h"
#include "email/msgmgr/qv/MessageFields.h"
#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "email/util/Util.h"
#include "platform/Files.h"

namespace email::msgmgr::qv {

namespace {

constexpr int kDefaultMax = 1500;
constexpr int kWriteRetries = 11;

// The one-time rebuild of the table from the stored files.
class RebuildThread : public rt::ServiceThread {
 public:
  explicit RebuildThread(std::shared_ptr<MsgStore> store)
      : rt::ServiceThread("MsgStore Rebuild"), store_(std::move(store)) {}

 protected:
  void run() override {
    store_->restoreMailRecList();
    store_.reset();
  }

 private:
  std::shared_ptr<MsgStore> store_;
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
  while (queue.isFull()) {
    if (!rt::sleepFor(rt::Millis(200))) {
      rt::out(isJunk ? "   SPAM Queue FULL !!!" : "   HAMM Queue FULL !!!");
      return kFailed;
    }
  }
  queue.put(*message);
  return kDone;
}

void MsgStore::run() {
  auto rebuild = std::make_shared<RebuildThread>(std::static_pointer_cast<MsgStore>(shared_from_this()));
  rebuild->start();
  msWait(2);
  while (maxMsgs_.load() == -1 || rebuild->isAlive()) {
    if (!rt::sleepSeconds(2)) return;
  }
  rebuild.reset();
  trimDirList();
  while (!stopped.load()) {
    bool stored = false;
    while (auto m = junk_.get()) {
      storeOne(*m, true);
      stored = true;
    }
    while (auto m = good_.get()) {
      storeOne(*m, false);
      stored = true;
    }
    if (stored)
      trimDirList();
    else
      msWait(1);
  }
}

void MsgStore::storeOne(const util::Message& message, bool isJunk) {
  int rc = msgWrite(message, isJunk);
  for (int retry = 0; rc == kFailed && retry < kWriteRetries; ++retry) {
    if (isJunk) {
      rt::out("\tMsgStore: WriteError - retrying");
      rt::sleepUninterrupted(rt::Millis(5000));
    } else {
      rt::sleepUninterrupted(rt::Millis(500));
      rt::out("\tMsgStore: WriteError - retrying");
    }
    rc = msgWrite(message, isJunk);
  }
  if (rc == kDone) return;
  std::string line = isJunk ? " Ignoring Duplicate SPAM : " : " Ignoring Duplicate HAMM : ";
  try {
    line += message.getHeaderJoined("From", ";").value_or("");
  } catch (const std::exception& e) {
    line += std::string(isJunk ? "Exception in MsgStore.run [SPAM] : " : "Exception in MsgStore.run [HAMM] : ") +
            e.what();
  }
  rt::out(line);
}

int MsgStore::msgWrite(const util::Message& message, bool isJunk) {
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
    if (!platform::writeFileAtomic(path, *text)) return kFailed;
    std::string twinPath = storeDir_ + "/" + twin;
    if (platform::fileExists(twinPath)) platform::deleteFile(twinPath);
    if (maxMsgs_.load() != -1) {
      trimDirList();
      updateMsgTbl(message, name);
    }
    return kDone;
  } catch (const std::exception& e) {
    rt::out("Exception in MsgStore.msgWrite : " + std::string(e.what()));
    return kFailed;
  }
}

int MsgStore::updateMsgTbl(const util::Message& message, const std::string& fileName) {
  MailRec::Record record;
  try {
    std::string from = tableFrom(message);
    auto subject = message.getDecodedSubject();
    std::string date = tableDate(message);
    record = MailRec::recordFor(std::string_view(fileName).substr(0, fileName.find('.')));
    record.DateStr = date;
    record.FromAddr = from;
    record.Subject = subject ? stripJunkTag(*subject) : "[No Subject]";
  } catch (const std::exception& e) {
    rt::out("Exception in MsgStore.updateMsgTbl : " + std::string(e.what()));
    return kNoHeaders;
  }
  // An append needs none of the records before it: the table is not
  // decoded, so a damaged record elsewhere never costs this one. The append
  // cuts a torn tail first.
  MailRec mr(dir_);
  if (!mr.waitForLock()) {
    rt::out("MsgStore.updateMsgTbl : no record for " + fileName + " until the next start");
    return kDone;
  }
  mr.appendRec(record);
  mr.unlockDatFile();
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
  int max = maxMsgs_.load();
  if (max < 0) return;
  for (auto pattern : {&DirUtil::goodStoreFile, &DirUtil::junkStoreFile}) {
    DirUtil dir(storeDir_, pattern);
    if (double(dir.count()) > DirUtil::limitFor(max)) dir.trimToNewest(max);
  }
}

}  // namespace email::msgmgr::qv
