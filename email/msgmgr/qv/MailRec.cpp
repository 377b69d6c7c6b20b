/*
 * Keeps the engine's mail table in memory as rec and on disk as mailrec.dat, a file of fixed-size
 * records. load reads the file with retries, parseRecord turns each record's bytes into a Record,
 * and saveAllRecords or replaceStoreRecords write the file back, the latter by appending when it
 * can. Records that fail to decode are carried as raw bytes, so a rewrite returns them unchanged.
 * complete_ must be set by a whole read before any full rewrite, and dirty, set during parsing,
 * triggers that rewrite. A lock file guards writers, and the destructor releases it.
 */
#include "email/msgmgr/qv/MailRec.h"

#include <chrono>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "email/ExceptionDisplay.h"
#include "email/msgmgr/qv/MessageFields.h"
#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "email/util/Message.h"
#include "platform/FileHandle.h"
#include "platform/Files.h"

namespace email::msgmgr::qv {

namespace {
// The attempts with kLoadPause between them give 60 pauses of 500 ms, about thirty seconds, before
// load gives up.
constexpr int kLoadAttempts = 61;
constexpr rt::Millis kLoadPause{500};
}  // namespace

MailRec::MailRec(std::string installDir)
    : dir_(std::move(installDir)),
      datPath_(dir_ + "/" + common::kMailTableFile),
      lock_(dir_ + "/" + common::kMailTableLock) {}

MailRec::~MailRec() { unlockDatFile(); }

void MailRec::load() {
  // A missing file is created empty so the read sees a table of no records; a failure to create it
  // is only reported, and the read attempts still run.
  if (!platform::fileExists(datPath_) && !platform::appendToFile(datPath_, "")) {
    std::string why = platform::lastError();
    ExceptionDisplay::printException("MailRec.load", "cannot create " + datPath_ + ": " + why);
  }
  for (int attempt = 1;; ++attempt) {
    if (readAllRecords()) return;
    // The last attempt neither pauses nor logs a retry.
    if (attempt == kLoadAttempts) break;
    rt::sleepUninterrupted(kLoadPause);
    rt::out("MailRec.readAllRecords() failed... retrying");
  }
  rt::out("ABORT: failed to load mailrec.dat");
}

bool MailRec::readAllRecords() {
  // Clearing rec and complete_ first means a failed read leaves an empty table that saveAllRecords
  // refuses to write over the file.
  rec.clear();
  complete_ = false;
  auto content = platform::readFile(datPath_);
  if (!content) {
    std::string why = platform::lastError();
    rt::err("IOException in MailRec.readAllRecords()");
    rt::out(datPath_ + " (" + why + ")");
    return false;
  }
  // Bytes past whole are neither parsed nor kept in rec, so a later rewrite leaves them out.
  size_t whole = common::wholeRecordBytes(content->size());
  rec.reserve(whole / common::kMailRecordSize);
  size_t undecodable = 0;
  for (size_t off = 0; off < whole; off += common::kMailRecordSize) {
    std::string_view bytes = std::string_view(*content).substr(off, common::kMailRecordSize);
    try {
      rec.push_back(parseRecord(bytes));
    } catch (const common::RecordFormatError& e) {
      // One damaged record costs neither the records around it nor the
      // table: it is kept as it is, and the next start's rebuild drops it.
      if (undecodable++ == 0)
        rt::out("MailRec: record " + std::to_string(off / common::kMailRecordSize + 1) + " of mailrec.dat cannot be decoded (" +
                e.what() + "); kept as it is");
      Record r;
      r.undecodable = std::string(bytes);
      rec.push_back(std::move(r));
    }
  }
  if (undecodable > 1) rt::out("MailRec: " + std::to_string(undecodable) + " records of mailrec.dat cannot be decoded");
  complete_ = true;
  // Parsing may have set dirty; the rewrite runs only here, once complete_ is true.
  if (dirty) saveAllRecords();
  return true;
}

MailRec::Record MailRec::parseRecord(std::string_view bytes) {
  common::MailRecordData d = common::decodeMailRecord(bytes);
  Record r;
  r.MsgType = d.MsgType;
  r.MD5Hash = d.MD5Hash;
  r.DateStr = d.DateStr;
  r.FromAddr = d.FromAddr;
  r.Subject = d.Subject;
  r.ListAddr = d.ListAddr;
  r.QVHash = d.QVHash;
  // "SPAM: Hello" (over six characters) keeps the text after its first blank, giving "Hello";
  // "SPAM:" up to "SPAM:x" becomes "[No Subject]"; a longer one without a blank, such as
  // "SPAM:Hello", keeps its text whole.
  if (r.Subject.rfind("SPAM:", 0) == 0) {
    if (r.Subject.size() > 6) {
      size_t blank = r.Subject.find(' ');
      if (blank != std::string::npos) r.Subject = r.Subject.substr(blank + 1);
    } else {
      r.Subject = "[No Subject]";
    }
    dirty = true;
  }
  return r;
}

MailRec::MailRecDat MailRec::buildRecordBytes(std::string_view codeAndHash, const std::optional<std::string>& md5Hash,
                                              std::string_view dateStr, std::string_view fromAddr,
                                              std::string_view subject, const std::optional<std::string>& listAddr) {
  common::MailRecordData d;
  // codeAndHash is the type letter followed by the store id: "Jabc" gives type J and id "abc"; any
  // other first letter gives H, and the first character is always dropped from the id.
  d.MsgType = (!codeAndHash.empty() && codeAndHash[0] == 'J') ? "J" : "H";
  d.MD5Hash = md5Hash.value_or("");
  d.DateStr = dateStr;
  d.FromAddr = fromAddr;
  d.Subject = subject;
  d.ListAddr = listAddr.value_or("");
  d.QVHash = codeAndHash.empty() ? std::string() : std::string(codeAndHash.substr(1));
  return MailRecDat{common::encodeMailRecord(d)};
}

bool MailRec::appendRec(const Record& r) {
  if (!r.QVHash) return false;
  // Writes only to the file; rec is not changed.
  MailRecDat dat = buildRecordBytes(r.MsgType + *r.QVHash, r.MD5Hash, r.DateStr, r.FromAddr, r.Subject, r.ListAddr);
  if (common::appendMailRecord(datPath_, dat.bytes)) return true;
  rt::out("MailRec.appendRec: cannot write " + datPath_ + " (" + platform::lastError() + ")");
  return false;
}

bool MailRec::saveAllRecords() {
  rt::out("creating new mailrec.dat file");
  if (!complete_) {
    // Writing only what was read would drop every record after the failure.
    rt::out("MailRec: mailrec.dat was not read whole, not rewritten");
    return false;
  }
  std::string content;
  content.reserve(rec.size() * common::kMailRecordSize);
  for (const Record& r : rec) {
    // Damaged records go back byte for byte in their place, and records without a store id are
    // left out.
    if (r.undecodable) {
      content += *r.undecodable;
      continue;
    }
    if (!r.QVHash) continue;
    MailRecDat dat =
        buildRecordBytes(r.MsgType + *r.QVHash, r.MD5Hash, r.DateStr, r.FromAddr, r.Subject, r.ListAddr);
    content += common::toView(dat.bytes);
  }
  if (!common::rewriteMailTable(datPath_, content)) {
    rt::out("MailRec: mrDat.create failed");
    rt::out(datPath_ + " (" + platform::lastError() + ")");
    return false;
  }
  return true;
}

namespace {

// slotText: the text of one slot of an encoded record; nullopt when its
// length byte claims more than the slot holds.
std::optional<std::string_view> slotText(std::string_view record, const common::MailRecordSlot& slot) {
  // Reading the byte as unsigned keeps lengths from 128 to 255 from turning negative before the
  // capacity check.
  size_t n = static_cast<unsigned char>(record[slot.lengthAt]);
  if (n > slot.capacity) return std::nullopt;
  return record.substr(slot.lengthAt + 1, n);
}

}  // namespace

// Works on the file alone and leaves rec untouched; why selects between reporting the error text
// to the caller and logging it.
bool MailRec::replaceStoreRecords(const std::vector<Record>& added, const std::vector<std::string>& goneFiles,
                                  std::string* why) {
  // The encoded records to add, by store id.
  std::map<std::string, common::MailRecordBytes> encoded;
  // A later added record with the same id replaces an earlier one in encoded.
  for (const Record& r : added)
    if (r.QVHash)
      encoded[*r.QVHash] =
          buildRecordBytes(r.MsgType + *r.QVHash, r.MD5Hash, r.DateStr, r.FromAddr, r.Subject, r.ListAddr).bytes;
  std::set<std::pair<char, std::string>> gone;
  for (const auto& name : goneFiles) {
    if (name.size() < 2 || (name[0] != 'H' && name[0] != 'J')) continue;
    // The key is the name's letter and the text between it and the first dot: "J12ab.eml" gives
    // ('J', "12ab"); names that are too short or begin with another letter are ignored.
    gone.emplace(name[0], name.substr(1, name.find('.') == std::string::npos ? std::string::npos : name.find('.') - 1));
  }
  std::string kept;
  // Records of added that the table holds already, byte for byte, once
  // each: what an earlier try of the same records wrote before the disk
  // filled. While every record to drop is such a one, the rest is appended
  // and the table is not rewritten, so a retry needs room only for what is
  // still missing.
  std::set<std::string> present;
  bool rewrite = false;
  if (!encoded.empty() || !gone.empty()) {
    // A table that cannot be read counts as empty, so kept then holds only the added records.
    std::string content = platform::readFile(datPath_).value_or("");
    size_t whole = common::wholeRecordBytes(content.size());
    kept.reserve(whole);
    const auto& slots = common::kMailRecordSlots;
    for (size_t off = 0; off < whole; off += common::kMailRecordSize) {
      std::string_view record = std::string_view(content).substr(off, common::kMailRecordSize);
      char code = record[1];
      auto md5 = slotText(record, slots[1]);
      auto id = slotText(record, slots[6]);
      // Only records with an H or J code, an empty MD5 slot and a readable id can be replaced or
      // dropped; every other record is copied to kept unchanged.
      bool engines = (code == 'H' || code == 'J') && md5 && md5->empty() && id;
      if (engines) {
        auto same = encoded.find(std::string(*id));
        if (same != encoded.end() || gone.count({code, std::string(*id)})) {
          // A matched record forces a rewrite when it is to be dropped, differs from its new
          // bytes, or is a second copy; only an exact first copy of an added record keeps the
          // append path open.
          if (same == encoded.end() || common::toView(same->second) != record || !present.insert(same->first).second)
            rewrite = true;
          continue;
        }
      }
      kept.append(record);
    }
  }
  if (!rewrite) {
    bool ok = true;
    // Append path: only added records not already present are written.
    for (const Record& r : added) {
      if (!r.QVHash || present.count(*r.QVHash)) continue;
      // Without why, appendRec logs each failure and the loop goes on; with why, the first failure
      // stops the loop and returns its error text.
      if (!why) {
        ok = appendRec(r) && ok;
        continue;
      }
      if (!common::appendMailRecord(datPath_, encoded[*r.QVHash])) {
        // The records appended so far are kept, not doubled, when the
        // same records are tried again.
        *why = platform::lastError();
        return false;
      }
    }
    return ok;
  }
  // Rewrite path: everything not replaced or dropped, followed by every added record, written as
  // one new table.
  for (const Record& r : added)
    if (r.QVHash) kept += common::toView(encoded[*r.QVHash]);
  if (common::rewriteMailTable(datPath_, kept)) return true;
  if (why) {
    *why = platform::lastError();
    return false;
  }
  rt::out("MailRec: mrDat.create failed");
  rt::out(datPath_ + " (" + platform::lastError() + ")");
  return false;
}

const MailRec::Record* MailRec::getRec(std::string_view key) const {
  // An empty key matches nothing, and damaged records are never matched; the first match in rec
  // wins.
  if (key.empty()) return nullptr;
  for (const Record& r : rec)
    if (!r.undecodable && ((r.MD5Hash && *r.MD5Hash == key) || (r.QVHash && *r.QVHash == key))) return &r;
  return nullptr;
}

bool MailRec::updateRec(std::string_view key, Record record) {
  const Record* found = getRec(key);
  if (!found) return false;
  // Removing the found record and appending the new one moves the updated record to the end of
  // rec.
  rec.erase(rec.begin() + (found - rec.data()));
  rec.push_back(std::move(record));
  return true;
}

MailRec::Record MailRec::recordFor(std::string_view name) {
  Record r;
  r.MsgType = (!name.empty() && name[0] == 'J') ? "J" : "H";
  // Same rule as buildRecordBytes: "J12" gives type J and id "12".
  r.QVHash = name.empty() ? std::string() : std::string(name.substr(1));
  return r;
}

std::optional<MailRec::Record> MailRec::newRecord(const std::string& fileName) const {
  std::string path = dir_ + "/MsgStore/" + fileName;
  if (!platform::fileExists(path)) {
    rt::out("");
    rt::out("");
    rt::out("MailRec.newRecord:\t Could not find [ " + path + " ]");
    return std::nullopt;
  }
  auto content = platform::readRegularFile(path);
  if (!content) {
    rt::out("");
    rt::out("");
    rt::out("\t ERROR reading [ " + fileName + " ]");
    return std::nullopt;
  }
  try {
    // Only the header block matters.
    std::string_view text(*content);
    size_t end = text.find("\r\n\r\n");
    size_t endLf = text.find("\n\n");
    // The header ends at the first blank line, CRLF or bare LF, whichever comes first; end + 2
    // cuts just past the first line break of that pair, and with neither the whole text is parsed.
    if (endLf < end) end = endLf;
    util::Message msg = util::Message::parse(end == std::string_view::npos ? text : text.substr(0, end + 2));
    // The store id is the file name up to its first dot.
    Record r = recordFor(fileName.substr(0, fileName.find('.')));
    r.DateStr = tableDate(msg);
    r.FromAddr = tableFrom(msg);
    r.Subject = stripJunkTag(msg.getDecodedSubject().value_or(""));
    return r;
  } catch (const std::exception& e) {
    rt::out("Exception in MailRec.newRecord(File) : " + std::string(e.what()));
    return std::nullopt;
  }
}

bool MailRec::lockDatFile() {
  common::LockFile::Result r = tryLockDatFile();
  if (r == common::LockFile::Result::Failed && !lockFailureShown_) {
    // Not another writer: the lock cannot be made at all. Said once.
    rt::out("MailRec: cannot create mailrec.lock (" + lock_.error() + ")");
    lockFailureShown_ = true;
  }
  // A stale lock that was taken over counts as held.
  return r == common::LockFile::Result::Locked || r == common::LockFile::Result::TookOver;
}

common::LockFile::Result MailRec::tryLockDatFile() {
  common::LockFile::Result r = lock_.lock();
  if (r == common::LockFile::Result::TookOver) tookOverLine();
  return r;
}

bool MailRec::unlockDatFile() { return lock_.unlock(); }

const common::LockFile::WaitLimits MailRec::kLockWait{};

bool MailRec::waitForLock(const std::function<void()>& eachBusy, const std::function<bool()>& stillWanted) {
  bool abandoned = false;
  auto sleep = [&](std::chrono::milliseconds d) {
    rt::sleepUninterrupted(d);
    // abandoned records that the caller no longer wanted the lock, so no give-up line is logged in
    // that case.
    abandoned = stillWanted && !stillWanted();
    return !abandoned;
  };
  common::LockFile::Result r = lock_.waitLock(kLockWait, sleep, eachBusy);
  if (r == common::LockFile::Result::TookOver) tookOverLine();
  if (r == common::LockFile::Result::Locked || r == common::LockFile::Result::TookOver) return true;
  if (!abandoned) rt::out("MailRec: " + lock_.giveUpLine());
  return false;
}

void MailRec::tookOverLine() const {
  // staleOwner may be empty, and the line then names no process.
  auto owner = lock_.staleOwner();
  rt::out("MailRec: took over the stale mailrec.lock" +
          (owner ? " of process " + std::to_string(*owner) : std::string()) + " (nobody held it)");
}

}  // namespace email::msgmgr::qv
