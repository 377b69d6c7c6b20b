// MailRec.h - the engine's view of the message table "mailrec.dat".
//
// Each engine operation that changes the table makes its own MailRec, takes
// the lock file "mailrec.lock", loads the table, changes the records, writes
// them and gives the lock back, on every path:
//
//   msgmgr::qv::MailRec mr;                 // the table in the current folder
//   if (!mr.waitForLock()) return;          // lockDatFile() every second, bounded
//   mr.load();
//   if (auto* r = mr.getRec(key)) { ... mr.updateRec(key, changed); mr.saveAllRecords(); }
//   mr.unlockDatFile();                     // the destructor does it too
//
// The record format is common/MailRecord.h. The engine writes every code
// other than "J" as "H", so a rewrite turns the retrain tool's "B" records
// into "H" records with their MD5Hash and ListAddr kept.
#ifndef EMAIL_MSGMGR_QV_MAILREC_H
#define EMAIL_MSGMGR_QV_MAILREC_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/LockFile.h"
#include "common/MailRecord.h"

namespace email::msgmgr::qv {

class MailRec {
 public:
  // Record: the seven texts of one table entry. MD5Hash and ListAddr may be
  // absent (written empty); a record without QVHash is never written.
  class Record {
   public:
    std::string MsgType;
    std::optional<std::string> MD5Hash;
    std::string DateStr;
    std::string FromAddr;
    std::string Subject;
    std::optional<std::string> ListAddr;
    std::optional<std::string> QVHash;
    // undecodable: the 838 bytes of a record that cannot be decoded, kept so
    // that a rewrite puts them back unchanged; such a record matches no key.
    std::optional<std::string> undecodable;

    bool operator==(const Record&) const = default;
  };

  // MailRecDat: the 838 encoded bytes of one record on their way to the file.
  struct MailRecDat {
    common::MailRecordBytes bytes{};
  };

  // Nothing is read; the lock is not taken. installDir is the installation
  // folder that holds "mailrec.dat", "mailrec.lock" and "MsgStore".
  explicit MailRec(std::string installDir = ".");
  // The destructor gives back a lock that this object still holds.
  ~MailRec();
  MailRec(const MailRec&) = delete;
  MailRec& operator=(const MailRec&) = delete;

  // load creates an empty table when none exists, then reads it with up to
  // 61 attempts of readAllRecords, 500 ms apart. Run it holding the lock.
  // A record that cannot be decoded (a length byte above its slot's
  // capacity) is said once per load, with its number, and kept as it is.
  void load();
  // readAllRecords makes one attempt to read the whole table into rec; a
  // load that cleaned a subject rewrites the table. False on a read error.
  bool readAllRecords();
  // parseRecord decodes 838 bytes; a Subject that begins with "SPAM:" is
  // cleaned and marks the table dirty.
  Record parseRecord(std::string_view bytes);
  // buildRecordBytes: code letter + QVHash, then MD5Hash, DateStr, FromAddr,
  // Subject and ListAddr, encoded; the code is "J" when the first text
  // begins with "J", otherwise "H".
  static MailRecDat buildRecordBytes(std::string_view codeAndHash, const std::optional<std::string>& md5Hash,
                                     std::string_view dateStr, std::string_view fromAddr, std::string_view subject,
                                     const std::optional<std::string>& listAddr);
  // appendRec writes one record at the end of the table; nothing when its
  // QVHash is absent. False when nothing was written.
  bool appendRec(const Record& record);
  // replaceStoreRecords keeps the table the size of the store: the records
  // of the store files in goneFiles (names such as "H1234.eml") go, every
  // earlier record of a message in added (same QVHash, either letter) goes,
  // and the records of added follow at the end; a record of added that the
  // table holds already, byte for byte and once, stays where it is (what a
  // try cut short by a full disk wrote), so that trying the same records
  // again appends only the rest. Only the engine's own
  // records of stored files ("H" or "J", no MD5Hash) are ever taken out;
  // every other record stays byte for byte. Run it holding the lock; no
  // load is needed. False when the table could not be written: with why
  // given, the reason goes there and nothing is logged.
  bool replaceStoreRecords(const std::vector<Record>& added, const std::vector<std::string>& goneFiles,
                           std::string* why = nullptr);
  // saveAllRecords writes the table anew from rec, atomically. It refuses
  // (false) after a load that did not read the whole table, so records it
  // did not read are never dropped.
  bool saveAllRecords();
  // getRec: the first record whose MD5Hash or QVHash equals key exactly;
  // nullptr when none does (an empty key matches nothing).
  const Record* getRec(std::string_view key) const;
  // updateRec replaces the record getRec(key) gives, in memory: the old one
  // is removed and the new one goes to the end of rec.
  bool updateRec(std::string_view key, Record record);
  // recordFor: a store file name without its extension ("J1234567") in, a
  // record with MsgType and QVHash set out.
  static Record recordFor(std::string_view name);
  // newRecord: the record of a message file in "MsgStore" (a name such as
  // "H1234.eml"), made from its headers; nullopt (with a log line) when the
  // file cannot be read.
  std::optional<Record> newRecord(const std::string& fileName) const;

  // lockDatFile makes one attempt to take "mailrec.lock"; a stale lock of a
  // dead owner is taken over with one log line.
  bool lockDatFile();
  // tryLockDatFile makes one attempt, as lockDatFile does, but says nothing
  // when the lock cannot be made (lockError() gives the reason): Busy means
  // another writer holds it.
  common::LockFile::Result tryLockDatFile();
  const std::string& lockError() const noexcept { return lock_.error(); }
  // unlockDatFile deletes the lock file when this object made it.
  bool unlockDatFile();
  // kLockWait: how long an engine operation waits for "mailrec.lock". The
  // retrain tool holds it while its window is open, and that window closes
  // by itself after 30 idle minutes; a lock that cannot be made at all is
  // given up after 10 s.
  static const common::LockFile::WaitLimits kLockWait;
  // waitForLock tries lockDatFile every second (an interrupt of the wait is
  // ignored) until it holds, calling eachBusy after each attempt that found
  // another writer's lock. Gives false, with one line naming the cause, when
  // the wait reached a limit of kLockWait.
  // stillWanted, when given, is asked after each pause: false ends the wait
  // at once (false, no line).
  bool waitForLock(const std::function<void()>& eachBusy = {}, const std::function<bool()>& stillWanted = {});
  bool lockOwned() const noexcept { return lock_.owned(); }

  // loadComplete: the last load read the table to its end.
  bool loadComplete() const noexcept { return complete_; }
  const std::string& datPath() const noexcept { return datPath_; }

  std::vector<Record> rec;
  bool dirty = false;

 private:
  void tookOverLine() const;

  std::string dir_;
  std::string datPath_;
  common::LockFile lock_;
  bool complete_ = true;
  bool lockFailureShown_ = false;
};

}  // namespace email::msgmgr::qv

#endif  // EMAIL_MSGMGR_QV_MAILREC_H
