// DropShelfCore.h - the DropShelf's state and work, without widgets.
//
// The window (TfrmRetrain) forwards its handlers here and paints what the
// core says. The core runs in the installation folder (the current
// directory): it holds the message table "mailrec.dat" under its lock file
// while open, journals every change, and at a committing close rewrites the
// table, merges the new messages' senders into the lists of "filter.cfg" and
// saves the window settings; Cancel undoes the journal.
//
//   DropShelfCore core(hooks);
//   if (core.Open() != DropShelfCore::OpenResult::Ok) ...;
//   core.HandleFileSave(1, scratchCopy);   // a drop into Junk
//   core.HandleDropComplete(1, scratchCopy);
//   core.TrainLater();
//   core.Close(top, left, remindTicked);
#ifndef QV_RETRAIN_DROPSHELFCORE_H
#define QV_RETRAIN_DROPSHELFCORE_H

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/LockFile.h"
#include "qv_retrain/FileRecU.h"

namespace qv_retrain {

// NoCaseLess orders texts without case (a to z).
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
// A sorted set of texts, duplicates compared without case.
using SortedSet = std::set<std::string, NoCaseLess>;

// The message shown when the message table stays locked by the engine.
inline constexpr const char* kTableBusyText =
    "The message table is in use by Quelvane. Please try DropShelf again in a minute.";
inline constexpr const char* kStartFailedText = "DropShelf cannot prepare its files in the installation folder: ";

struct DropShelfHooks {
  // SelectListAddress asks the user for the list address of a message file
  // (the chooser); "" when it was closed without OK.
  std::function<std::string(const std::string& messageFile)> SelectListAddress;
  // Sleep waits while the engine holds the table's lock.
  std::function<void(int seconds)> Sleep;
  // LockWaitSeconds: how long to wait for the table's lock.
  int LockWaitSeconds = 30;
};

class DropShelfCore {
 public:
  enum class OpenResult { Ok, TableBusy, Failed };

  struct BucketView {
    int count = 0;
    std::string label;  // "empty", "1 email", "<n> emails"
    int image = 0;      // i (empty bucket) or i + 3 (filled)
  };

  explicit DropShelfCore(DropShelfHooks hooks);
  ~DropShelfCore();

  // Open: folders, LoadSettings, LoadFilterLists, the table's lock,
  // LoadMailFiles, LoadFiles. error() tells why it was not Ok.
  OpenResult Open();
  const std::string& error() const { return error_; }

  void LoadSettings();
  void LoadFilterLists();
  // CreateLockFile takes "mailrec.lock" by the shared protocol, waiting in
  // 1 s steps while a live owner holds it.
  OpenResult CreateLockFile();
  void LoadMailFiles();
  // LoadFiles matches the records to their files; a good or list record
  // ("H" or "B") is found under either letter and takes its file's letter.
  void LoadFiles();

  std::vector<TFileRecord*>& CurrentList() { return ViewOld ? OldList : NewList; }
  BucketView UpdateDisplay(int bucket);

  // Tick: one second of the idle timer; true when the idle limit has passed
  // and the window is to close as "Train Later".
  bool Tick();
  void ResetIdleCounter() { IdleCount = 0; }

  void TrainNow();
  void TrainLater() { Cancelled = false; }
  // ToggleListUpdate flips ListUpdateOff; the debug item's new caption.
  std::string ToggleListUpdate();

  // Close: ProcessCommands; unless cancelled SaveState and SaveSettings;
  // the lock given back. Runs once. What could not be written, for the
  // user ("" when all was).
  std::string Close(int top, int left, bool remind);
  void ProcessCommands();
  // SaveState writes the message table and the three lists; what could not
  // be written ("" when all was).
  std::string SaveState();
  void SaveSettings(int top, int left, bool remind);

  // HandleFileSave files one dropped item (a scratch copy with the
  // extension ".eml" or ".msg"); true when it was recorded. The sender's
  // and the list's address lose their control characters; after Close
  // nothing is filed any more.
  bool HandleFileSave(int bucket, const std::string& rawPath);
  // HandleDropComplete: the bucket's new view; the scratch copy is deleted.
  BucketView HandleDropComplete(int bucket, const std::string& rawPath);
  // ProcessMailingList asks for the list address; false when the list is
  // known already.
  bool ProcessMailingList(TFileRecord& rec);

  // The state, under the window's names.
  bool Cancelled = true;
  int IdleCount = 0;
  int IdleLimit = 30 * 60;
  bool ViewOld = false;
  bool ListUpdateOff = false;
  bool Remind = false;  // the state of "Remind me to Train Quelvane" as loaded
  bool RemindAtStart = false;
  bool DebugMenu = false;
  int SavedTop = 100;
  int SavedLeft = 100;
  std::string StartDir, StoreDir, DropDir, ScratchDir;
  std::vector<std::unique_ptr<TFileRecord>> Records;
  std::vector<TFileRecord*> NewList, OldList;
  SortedSet IdSet, ListAddrSet;
  std::vector<TCommandRec> Journal;
  std::vector<std::string> SafeList, BlockList, MailingList;
  DropShelfHooks Hooks;

 private:
  std::string file(const char* name) const { return StartDir + "/" + name; }

  common::LockFile lock_;
  bool closed_ = false;
  std::string error_;
};

// MakeSortedSet / RemoveEmpty, as the list update uses them.
SortedSet MakeSortedSet(const std::vector<std::string>& items);
void RemoveEmpty(std::vector<std::string>& items);

}  // namespace qv_retrain

#endif  // QV_RETRAIN_DROPSHELFCORE_H
