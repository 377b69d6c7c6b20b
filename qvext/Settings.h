// Settings.h - the settings files of the rules library, read again when
// they change.
//
// FileWatch tells when a file is to be read again: its stamp (device, inode,
// size, modification time in nanoseconds) has changed, or it was modified
// less than two seconds before it was last read, so that a change within the
// clock's granularity that leaves the stamp as it was is still seen.
//
//   FileWatch watch;
//   if (watch.changed("filter.cfg")) { /* read it */ watch.taken(); }
//
// SystemSettings holds what the content check reads from [System] of
// "Quelvane.cfg": Block.ForeignEmail (the administrator's box "Block Foreign
// Email").
//
//   SystemSettings s;
//   bool block = s.blockForeignEmail("Quelvane.cfg");   // "yes": true
#ifndef QVEXT_SETTINGS_H
#define QVEXT_SETTINGS_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Files.h"

namespace qvext {

class FileWatch {
 public:
  // changed: true when file is to be read now (another file than the last,
  // a new stamp, or a read not yet taken); it then remembers the file's
  // stamp and the time of this look for taken().
  bool changed(const std::string& file);
  // taken: the read that changed() asked for succeeded.
  void taken();

 private:
  std::string file_;
  std::optional<platform::FileStamp> stamp_;
  int64_t lookedAtNs_ = 0;
  bool known_ = false;  // the last read holds file_ as stamp_ describes it
};

class SystemSettings {
 public:
  // blockForeignEmail: [System] Block.ForeignEmail of the settings file is
  // exactly "yes" (as the administrator ticks its box); a missing file or
  // key is "no", and so is a file that cannot be read (read again at the
  // next message).
  bool blockForeignEmail(const std::string& file);
  // reads: how many times the file was opened and read (tests).
  int64_t reads() const { return reads_; }

 private:
  std::mutex mu_;
  FileWatch watch_;
  bool blockForeign_ = false;
  int64_t reads_ = 0;
};

}  // namespace qvext

#endif  // QVEXT_SETTINGS_H
