/*
 * Points one drop's record in the message table at its store id, holding the table lock from
 * before the load until after the write-back.
 */
#include "email/retrain/MailRecUpdate.h"

#include <exception>

#include "email/ExceptionDisplay.h"
#include "email/msgmgr/qv/MailRec.h"
#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"

namespace email::retrain {

bool updateMailRec(const std::string& root, const std::string& dropName, const std::string& storeId) {
  const size_t dot = dropName.find('.');
  // "Jabc.eml" gives key "abc"; a name shorter than two characters gives an empty key, and a name
  // with no dot keeps everything after the first letter.
  const std::string key = dropName.size() < 2 ? std::string() : dropName.substr(1, dot == std::string::npos ? std::string::npos : dot - 1);
  msgmgr::qv::MailRec mr(root);
  // Bounded: a lock held too long, or one that cannot be made at all, ends
  // the wait with a line naming the cause.
  if (!mr.waitForLock([] { rt::out("\tmailrec.dat is locked.  Waiting for unlock..."); })) {
    rt::out("RetrainBAO: update failed - mailrec.lock not taken\tMD5 = " + key + "\tQVHash = " + storeId);
    return false;
  }
  bool updated = false;
  try {
    mr.load();
    const msgmgr::qv::MailRec::Record* found = mr.getRec(key);
    if (!found) {
      rt::out("RetrainBAO: update failed - Record not found");
      rt::out("\tMD5 = " + key + "\tQVHash = " + storeId);
    } else {
      // getRec returns a read-only pointer into rec; its offset from rec.data() gives the same
      // record in writable form.
      auto& r = mr.rec[static_cast<size_t>(found - mr.rec.data())];
      r.MD5Hash = std::string();
      r.QVHash = storeId;
      updated = mr.saveAllRecords();
      if (!updated) rt::out("RetrainBAO: update failed - mailrec.dat not written\tMD5 = " + key + "\tQVHash = " + storeId);
    }
  } catch (const std::exception& e) {
    rt::out("RetrainBAO: update failed - " + std::string(e.what()));
    ExceptionDisplay::printException(e);
    updated = false;
  }
  // Reached on every path once the lock is taken, including after a caught exception.
  mr.unlockDatFile();
  return updated;
}

}  // namespace email::retrain
