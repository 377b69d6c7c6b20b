// MailRecUpdate.h - pointing a filed drop's table record at its store id.
//
//   retrain::updateMailRec(".", "J0123...cdef.eml", "4242");
#ifndef EMAIL_RETRAIN_MAILRECUPDATE_H
#define EMAIL_RETRAIN_MAILRECUPDATE_H

#include <string>

namespace email::retrain {

// updateMailRec takes "mailrec.lock" (waiting in 1 s steps, one log line a
// step while another writer holds it, as long as MailRec::kLockWait allows), loads the table of the installation folder root, finds the record
// of the drop (its MD5: the name without its first letter, up to the first
// "."), clears its MD5Hash, sets its QVHash to storeId and writes the table
// back with the record in its place. False (with log lines) when no record
// matches or the table cannot be read or written. The lock is given back on
// every path.
bool updateMailRec(const std::string& root, const std::string& dropName, const std::string& storeId);

}  // namespace email::retrain

#endif  // EMAIL_RETRAIN_MAILRECUPDATE_H
