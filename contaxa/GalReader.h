// GalReader.h - reading the organisation's global address list into the
// export's list: log on, walk the container hierarchy, take the addresses of
// every container named "Global Address List".
//
//   GalReader gal(directory, notifier, log, list);
//   gal.GetGAL();          // logs on itself
//   gal.MAPILocalDone();
#ifndef CONTAXA_GALREADER_H
#define CONTAXA_GALREADER_H

#include <cstdint>
#include <string>

#include "contaxa/AddressList.h"
#include "contaxa/ExportLog.h"
#include "contaxa/Sources.h"

namespace contaxa {

// The notice shown when the directory cannot be reached, and its first line.
inline constexpr const char* kGalNoticeTitle = "Unable to load MS Exchange Global Address Book.";
inline constexpr const char* kGalNotice =
    "Unable to load MS Exchange Global Address Book.\r\n\r\nYou have configured Quelvane to connect to an Exchange "
    "\r\nServer, but one could not be found.";

// Logon outcomes the directory layers report (the codes of the logon table).
inline constexpr uint32_t kLogonTooManySessions = 8;
inline constexpr uint32_t kLogonFailed = 0x80040111;
inline constexpr uint32_t kLogonCancelled = 0x80040113;
inline constexpr uint32_t kLogonNotConfigured = 0x8004011C;
inline constexpr uint32_t kLogonBusy = 0x80040401;

// logonErrorText / initErrorText: the log line for a failure code.
std::string logonErrorText(uint32_t code);
std::string initErrorText(uint32_t code);

class GalReader {
 public:
  GalReader(IGlobalDirectory& directory, INotifier& notifier, const ExportLog& log, AddressList& list)
      : dir_(directory), notifier_(notifier), log_(log), list_(list) {}

  // MAPILocalInit initialises, logs on and opens the address book; ready()
  // tells whether all three worked.
  void MAPILocalInit(uint32_t flags);
  // GetGAL adds the global address list's addresses to the list. A
  // container of the hierarchy that cannot be opened throws
  // std::runtime_error (the export then fails); other failures are logged.
  void GetGAL();
  // MAPILocalDone logs off and releases the directory.
  void MAPILocalDone();
  bool ready() const { return ready_; }

 private:
  void logStepFailure(const DirStatus& s, const std::string& step);
  void readContainer(const std::string& entryId);

  IGlobalDirectory& dir_;
  INotifier& notifier_;
  const ExportLog& log_;
  AddressList& list_;
  bool ready_ = false;
};

}  // namespace contaxa

#endif  // CONTAXA_GALREADER_H
