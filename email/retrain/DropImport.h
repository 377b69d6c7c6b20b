// DropImport.h - filing the retrain tool's drops into the message store.
//
// The retrain tool leaves the messages the user sorted in the drop folder
// "MsgStore/New", named "H" (good), "J" (junk) or "B" (mailing list) + the
// file's MD5 + ".eml", each with a record in the message table. The import
// files each drop under the engine's store name (letter + QVHash + ".eml"),
// removes the other letter's copy of the same message, and points the drop's
// table record at its new name. A "B" drop is filed as good, like an "H"
// one, and only once: it leaves the drop folder.
//
//   retrain::DropImport import("./MsgStore", updateRecord);
//   while (!import.getDropShelfEmail()) rt::sleepSeconds(2);
#ifndef EMAIL_RETRAIN_DROPIMPORT_H
#define EMAIL_RETRAIN_DROPIMPORT_H

#include <functional>
#include <optional>
#include <string>

#include "email/util/Message.h"

namespace email::retrain {

// readEmlFile reads a message file, every line followed by CR LF, and parses
// it; nullopt (with a log line) when the file is missing or unreadable.
std::optional<util::Message> readEmlFile(const std::string& path);

// storeIdOf: the QVHash of a drop file as decimal text; "0" when there is no
// message, "-1" when the hash cannot be computed.
std::string storeIdOf(const std::string& path);

class DropImport {
 public:
  // RecordUpdater(dropName, storeId): points the drop's table record at its
  // store id; false when no record was found.
  using RecordUpdater = std::function<bool(const std::string& dropName, const std::string& storeId)>;
  // StoreIdOf(path): as storeIdOf above (replaced in tests).
  using StoreIdOf = std::function<std::string(const std::string& path)>;

  DropImport(std::string storeDir, RecordUpdater updateMailRec, StoreIdOf idOf = storeIdOf);

  // getDropShelfEmail files every drop; false when the drop folder cannot
  // be listed (five listings, one second apart). A missing drop folder is
  // made first: nothing dropped yet is nothing to import.
  bool getDropShelfEmail();

 private:
  void fileDrop(const std::string& name, char letter);

  std::string storeDir_;
  std::string dropDir_;
  RecordUpdater updateMailRec_;
  StoreIdOf idOf_;
};

}  // namespace email::retrain

#endif  // EMAIL_RETRAIN_DROPIMPORT_H
