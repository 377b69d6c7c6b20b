/*
 * Holds one drop-shelf session. Open makes the store folders, reads settings and filter lists,
 * takes the message table's lock and loads the table's records that still have files;
 * HandleFileSave then files each dropped message into the drop folder and journals it. Close
 * replays the journal and, only when TrainNow has cleared Cancelled, rewrites the table and edits
 * the three filter lists before giving up the lock. Records owns every record, while NewList and
 * OldList hold pointers into it.
 */
#include "qv_retrain/DropShelfCore.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/CommaText.h"
#include "common/Cp1252.h"
#include "common/IniFile.h"
#include "common/IniWriter.h"
#include "common/MailRecord.h"
#include "platform/FileHandle.h"
#include "platform/Files.h"
#include "qv_retrain/AddressUtils.h"
#include "qv_retrain/EmlFields.h"
#include "qv_retrain/MsgConverter.h"
#include "qv_retrain/Trace.h"

namespace qv_retrain {

// Both strings are lowered first, so a SortedSet treats "A@x" and "a@x" as one entry and keeps
// whichever was inserted first.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return common::asciiLower(a) < common::asciiLower(b);
}

SortedSet MakeSortedSet(const std::vector<std::string>& items) { return SortedSet(items.begin(), items.end()); }

void RemoveEmpty(std::vector<std::string>& items) {
  items.erase(std::remove(items.begin(), items.end(), std::string()), items.end());
}

namespace {

// removeFirst deletes the first entry equal to text without case.
void removeFirst(std::vector<std::string>& list, const std::string& text) {
  // Only the first match goes; a later entry equal to it stays in the list.
  for (auto it = list.begin(); it != list.end(); ++it)
    if (common::equalsNoCase(*it, text)) {
      list.erase(it);
      return;
    }
}

const char* kFilterSection = "Filter";
// An index into this array is also a bucket index: SaveState adds a bucket-0 sender to Safe,
// bucket 1 to Block, bucket 2 to Mailing.
const char* kListKeys[3] = {"Safe.Addresses", "Block.Addresses", "Mailing.Lists"};

}  // namespace

DropShelfCore::DropShelfCore(DropShelfHooks hooks)
    : StartDir(platform::currentDirectory()),
      Hooks(std::move(hooks)),
      lock_(StartDir + "/" + common::kMailTableLock) {
  if (!Hooks.Sleep) Hooks.Sleep = [](int s) { std::this_thread::sleep_for(std::chrono::seconds(s)); };
  if (!Hooks.SelectListAddress) Hooks.SelectListAddress = [](const std::string&) { return std::string(); };
}

DropShelfCore::~DropShelfCore() = default;

DropShelfCore::OpenResult DropShelfCore::Open() {
  // A session counts as cancelled until TrainNow, so Close undoes its drops unless training was
  // asked for.
  Cancelled = true;
  StartDir = platform::currentDirectory();
  ListUpdateOff = false;
  IdleCount = 0;
  StoreDir = StartDir + "/MsgStore/";
  DropDir = StoreDir + "New/";
  // Drops are copied here first: never into the drop folder, whose files the
  // engine imports.
  ScratchDir = StoreDir + "Drop.tmp";
  if (!platform::makeDirectory(StoreDir) || !platform::makeDirectory(DropDir) ||
      !platform::makeDirectory(ScratchDir)) {
    error_ = kStartFailedText + platform::lastError();
    return OpenResult::Failed;
  }
  LoadSettings();
  LoadFilterLists();
  // A failed lock returns before any file is touched; leftover scratch copies are removed only
  // once the lock is held.
  OpenResult r = CreateLockFile();
  if (r != OpenResult::Ok) return r;
  // Copies left by a run that ended during a drop.
  for (const auto& name : platform::listDirectory(ScratchDir).value_or(std::vector<std::string>{}))
    platform::deleteFile(ScratchDir + "/" + name);
  // LoadFiles walks the records LoadMailFiles reads, so this order is needed.
  LoadMailFiles();
  LoadFiles();
  return OpenResult::Ok;
}

void DropShelfCore::LoadSettings() {
  auto ini = common::IniFile::load(file("Quelvane.cfg"));
  if (!ini) return;
  SavedTop = ini->getInt("Application", "top", 100);
  SavedLeft = ini->getInt("Application", "left", 100);
  int minutes = ini->getInt("System", "DS.Timeout", 30);
  // A zero or negative timeout falls back to 30 minutes; IdleLimit counts Tick calls, so 30
  // minutes gives 1800.
  if (minutes <= 0) minutes = 30;
  IdleLimit = minutes * 60;
  DebugMenu = ini->getInt("Debug", "DSDebug", 0) != 0;
  // Only the exact value "yes" turns reminders on; RemindAtStart keeps it so SaveSettings writes
  // only a change.
  Remind = ini->value("System", "Retrain.Remind") == std::optional<std::string>("yes");
  RemindAtStart = Remind;
}

void DropShelfCore::LoadFilterLists() {
  auto ini = common::IniFile::load(file("filter.cfg"));
  auto list = [&](const char* key) {
    return ini ? common::splitList(ini->getString(kFilterSection, key, "")) : std::vector<std::string>{};
  };
  SafeList = list(kListKeys[0]);
  BlockList = list(kListKeys[1]);
  MailingList = list(kListKeys[2]);
  // Mailing list entries seed ListAddrSet, so a list already in the settings is not filed again.
  for (const auto& a : MailingList) ListAddrSet.insert(a);
}

DropShelfCore::OpenResult DropShelfCore::CreateLockFile() {
  for (int waited = 0;; ++waited) {
    switch (lock_.lock()) {
      case common::LockFile::Result::Locked:
      case common::LockFile::Result::TookOver:
        return OpenResult::Ok;
      case common::LockFile::Result::Failed:
        error_ = kStartFailedText + lock_.error();
        return OpenResult::Failed;
      case common::LockFile::Result::Busy:
        break;
    }
    // waited counts the attempts made: with LockWaitSeconds 2 the lock is tried three times with
    // two one-second sleeps between, then TableBusy.
    if (waited >= Hooks.LockWaitSeconds) {
      error_ = kTableBusyText;
      return OpenResult::TableBusy;
    }
    Hooks.Sleep(1);
  }
}

void DropShelfCore::LoadMailFiles() {
  Trace("Entered LoadMailFiles");
  if (!platform::fileExists(file(common::kMailTableFile))) return;
  std::string content = platform::readFile(file(common::kMailTableFile)).value_or("");
  // Only whole records are read; a trailing partial record is ignored, and a record that does not
  // decode is traced and skipped while the rest are still read.
  size_t whole = common::wholeRecordBytes(content.size());
  for (size_t at = 0; at < whole; at += common::kMailRecordSize) {
    try {
      auto rec = common::decodeMailRecord(std::string_view(content).substr(at, common::kMailRecordSize));
      Records.push_back(std::make_unique<TFileRecord>(TFileRecord::CreateFromRec(rec)));
    } catch (const common::RecordFormatError& e) {
      Trace(std::string("LoadMailFiles : ") + e.what());
    }
  }
  Trace("Exiting LoadMailFiles");
}

void DropShelfCore::LoadFiles() {
  Trace("Entered LoadFiles");
  try {
    for (auto& r : Records) {
      // Records with an MD5Hash are looked for in the drop folder under it, the others in the
      // store folder under QVHash.
      const std::string& dir = !r->MD5Hash.empty() ? DropDir : StoreDir;
      const std::string& id = !r->MD5Hash.empty() ? r->MD5Hash : r->QVHash;
      // The engine writes every list record back as a good one ("B" becomes
      // "H"), so a good or list record is looked for under both letters; the
      // file's letter is the bucket the message is in.
      std::string letter = r->MsgType;
      std::string path = dir + letter + id + ".eml";
      if (!platform::fileExists(path) && (letter == "H" || letter == "B")) {
        letter = letter == "H" ? "B" : "H";
        path = dir + letter + id + ".eml";
      }
      // A record without a file stays in Records but in neither list, so SaveState leaves it out
      // of the rewritten table.
      if (!platform::fileExists(path)) continue;  // dropped for good
      r->MsgType = letter;
      r->SetFile(path, false);
      if (!r->MD5Hash.empty()) {
        NewList.push_back(r.get());
        IdSet.insert(r->MD5Hash);
      } else {
        OldList.push_back(r.get());
      }
      ListAddrSet.insert(r->ListAddr);
    }
  } catch (const std::exception& e) {
    Trace(std::string("LoadFiles : ") + e.what());
  }
  Trace("Exiting LoadFiles");
}

DropShelfCore::BucketView DropShelfCore::UpdateDisplay(int bucket) {
  Trace("Entered UpdateDisplay");
  BucketView v;
  for (const TFileRecord* r : CurrentList())
    if (r->MsgType == BucketCodes[static_cast<size_t>(bucket)].code) ++v.count;
  v.label = v.count == 0 ? "empty" : v.count == 1 ? "1 email" : std::to_string(v.count) + " emails";
  v.image = v.count == 0 ? bucket : bucket + 3;
  Trace("Exiting UpdateDisplay");
  return v;
}

bool DropShelfCore::Tick() {
  // True on every (IdleLimit + 1)th call: with 1800 the 1801st call fires and the count starts
  // again.
  if (++IdleCount <= IdleLimit) return false;
  IdleCount = 0;
  return true;
}

void DropShelfCore::TrainNow() {
  Cancelled = false;
  // The truncate also leaves an already existing qv.retrain empty.
  platform::FileHandle::createNew(file("qv.retrain"), platform::kPrivateFileMode);
  platform::truncateFile(file("qv.retrain"), 0);
}

std::string DropShelfCore::ToggleListUpdate() {
  ListUpdateOff = !ListUpdateOff;
  return ListUpdateOff ? "Enable List Update" : "Disable List Update";
}

std::string DropShelfCore::Close(int top, int left, bool remind) {
  // A second call returns at once, so the journal is replayed and the files written only once.
  if (closed_) return "";
  closed_ = true;
  // A window that never got the table's lock changes nothing.
  if (!lock_.owned()) return "";
  // The journal is replayed in both cases; a cancelled session then writes neither the table, the
  // lists nor the window settings.
  ProcessCommands();
  std::string unsaved;
  if (!Cancelled) {
    unsaved = SaveState();
    SaveSettings(top, left, remind);
  }
  lock_.unlock();
  return unsaved;
}

void DropShelfCore::ProcessCommands() {
  while (!Journal.empty()) {
    // Entries are undone newest first, so each step is reversed after everything recorded later.
    TCommandRec c = Journal.back();
    Journal.pop_back();
    if (Cancelled) {
      // Kind 1 is a filed file, deleted when cancelled; kind 2 is a rename, moved back from Path2
      // to Path1; kind 3 is deleted only when the session is kept.
      if (c.Kind == 1) platform::deleteFile(c.Path1);
      if (c.Kind == 2) platform::renameFile(c.Path2, c.Path1);
    } else if (c.Kind == 3) {
      platform::deleteFile(c.Path1);
    }
  }
}

std::string DropShelfCore::SaveState() {
  std::vector<common::MailRecordData> table;
  for (const TFileRecord* r : OldList) table.push_back(r->ToRec());
  for (const TFileRecord* r : NewList) table.push_back(r->ToRec());
  std::string unsaved;
  if (!common::rewriteMailTable(file(common::kMailTableFile), common::encodeMailTable(table))) {
    unsaved = std::string("The message table \"") + common::kMailTableFile +
              "\" could not be written: the messages of this session are not recorded.";
    Trace("SaveState : " + unsaved);
  }

  // What this window changes in the three lists: removals in record order,
  // then additions. They are applied to the lists as they stand now, so a
  // change made by another program while the window was open is kept.
  struct Removal {
    int list;
    std::string address;
  };
  std::vector<Removal> removals;
  std::vector<std::string> additions[3];
  for (const TFileRecord* r : NewList) {
    // Example: a record in bucket 1 from "Bob <b@x>" adds "b@x" to Block and removes it once each
    // from Safe and Mailing.
    std::string a = ExtractAddress(WithoutControls(r->FromAddr));
    int b = BucketIndexOf(r->MsgType);
    if (b < 0) continue;
    // Friends: off Block and Mailing; Junk: off Safe and Mailing; Lists: off Safe and Block.
    static const int kOff[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    additions[b].push_back(a);
    removals.push_back({kOff[b][0], a});
    removals.push_back({kOff[b][1], a});
  }
  // With list updating off the table is still written but the lists are left alone.
  if (ListUpdateOff) return unsaved;
  for (auto& add : additions) RemoveEmpty(add);
  bool listsWritten = common::editIni(file("filter.cfg"), [&](common::IniText& ini) {
    std::vector<std::string> lists[3];
    for (int i = 0; i < 3; ++i) lists[i] = common::splitList(ini.value(kFilterSection, kListKeys[i]).value_or(""));
    // Removals run before the merge, so an address removed from a list by one record and added to
    // it by another ends up in it.
    for (const auto& rm : removals) removeFirst(lists[rm.list], rm.address);
    for (int i = 0; i < 3; ++i) {
      // Additions go in first, so their spelling wins over an entry differing only in case; the
      // result is sorted without case.
      SortedSet merged = MakeSortedSet(additions[i]);
      merged.insert(lists[i].begin(), lists[i].end());
      ini.setValue(kFilterSection, kListKeys[i], common::commaText({merged.begin(), merged.end()}));
    }
  });
  if (!listsWritten) {
    std::string text = "The filter lists in \"filter.cfg\" could not be written: the senders of this session are not in them.";
    Trace("SaveState : " + text);
    unsaved += (unsaved.empty() ? "" : "\n") + text;
  }
  return unsaved;
}

void DropShelfCore::SaveSettings(int top, int left, bool remind) {
  const std::string cfg = file("Quelvane.cfg");
  // Only values that changed since Open are written, leaving the others as the file has them.
  if (top != SavedTop) common::writeIniString(cfg, "Application", "top", std::to_string(top));
  if (left != SavedLeft) common::writeIniString(cfg, "Application", "left", std::to_string(left));
  if (remind != RemindAtStart) common::writeIniString(cfg, "System", "Retrain.Remind", remind ? "yes" : "no");
}

bool DropShelfCore::HandleFileSave(int bucket, const std::string& rawPath) {
  Trace("Entered HandleFileSave");
  if (closed_) {
    // The session has ended (committed or undone): nothing may be filed
    // after it, or the file would stay in the drop folder without a record.
    Trace("HandleFileSave : the window has closed, the drop is not filed");
    platform::deleteFile(rawPath);
    return false;
  }
  auto rec = std::make_unique<TFileRecord>();
  TCommandRec entry{1, "", ""};
  const std::string code = BucketCodes[static_cast<size_t>(bucket)].code;
  rec->SetFile(rawPath, true);
  rec->MsgType = code;

  std::string toFile;
  // A ".msg" is converted to RFC 822 text written in the scratch folder, named by bucket code and
  // hash, and the record is pointed at that copy.
  if (common::equalsNoCase(rec->Ext, ".msg")) {
    std::string err;
    auto conv = ConvertMsgApart(rawPath, MsgConverterPath(), &err);
    if (!conv) {
      Trace("HandleFileSave : " + err);
      // Any failure deletes the dropped file and files nothing.
      platform::deleteFile(rawPath);
      return false;
    }
    std::string p = ScratchDir + "/" + code + rec->MD5Hash + ".eml";
    if (!platform::writeFileAtomic(p, conv->rfc822, 0600)) {
      platform::deleteFile(rawPath);
      return false;
    }
    rec->SetFile(p, true);
    rec->DateStr = conv->fields.DateStr;
    rec->FromAddr = WithoutControls(conv->fields.FromAddr);
    rec->Subject = conv->fields.Subject;
    toFile = p;
  } else if (common::equalsNoCase(rec->Ext, ".eml")) {
    MessageFields f = ParseEml(platform::readFile(rawPath).value_or(""));
    rec->DateStr = f.DateStr;
    rec->FromAddr = WithoutControls(f.FromAddr);
    rec->Subject = f.Subject;
    toFile = rawPath;
  } else {
    platform::deleteFile(rawPath);
    return false;
  }

  const std::string finalName = DropDir + code + rec->MD5Hash + ".eml";
  // A message whose hash is already on the shelf is discarded, not filed twice.
  if (IdSet.count(rec->MD5Hash)) {
    platform::deleteFile(toFile);
    Trace("Exiting HandleFileSave");
    return false;
  }
  // A drop into "B" is kept only when ProcessMailingList finds a new list address; a known list is
  // discarded.
  if (code == "B" && !ProcessMailingList(*rec)) {
    platform::deleteFile(toFile);
    return false;
  }
  // The rename into the drop folder is the commit point: nothing below runs unless it succeeds.
  if (!platform::renameFile(toFile, finalName)) {
    platform::deleteFile(toFile);
    Trace("HandleFileSave : " + platform::lastError());
    return false;
  }
  rec->SetFile(finalName, true);
  entry.Path1 = finalName;
  // The raw pointer is taken before ownership moves into Records; moving the unique_ptr leaves the
  // object in place, so the pointer stays valid.
  NewList.push_back(rec.get());
  IdSet.insert(rec->MD5Hash);
  Records.push_back(std::move(rec));
  // The kind-1 entry holding the final path lets a cancelled Close delete the filed copy.
  Journal.push_back(entry);
  Trace("Exiting HandleFileSave");
  return true;
}

DropShelfCore::BucketView DropShelfCore::HandleDropComplete(int bucket, const std::string& rawPath) {
  Trace("Entered HandleDropComplete");
  BucketView v = UpdateDisplay(bucket);
  // The raw drop is deleted here after the bucket has been counted.
  platform::deleteFile(rawPath);
  Trace("Exiting HandleDropComplete");
  return v;
}

bool DropShelfCore::ProcessMailingList(TFileRecord& rec) {
  Trace("Entered ProcessMailingList");
  // The hook picks the address; the default hook picks none, so the address comes out empty.
  std::string address = ExtractAddress(WithoutControls(Hooks.SelectListAddress(rec.Path)));
  bool known = ListAddrSet.count(address) > 0;
  if (!known) {
    rec.ListAddr = address;
    ListAddrSet.insert(address);
  }
  Trace("Exiting ProcessMailingList");
  // False for a known address makes HandleFileSave discard the drop.
  return !known;
}

}  // namespace qv_retrain
