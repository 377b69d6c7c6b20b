// Settings.cpp - the file watch and the [System] settings of the rules.
#include "qvext/Settings.h"

#include "common/IniFile.h"
#include "platform/Time.h"

namespace qvext {
namespace {

// A file modified this recently may change again without its stamp changing.
constexpr int64_t kSettleNs = 2'000'000'000;

}  // namespace

bool FileWatch::changed(const std::string& file) {
  std::optional<platform::FileStamp> stamp = platform::fileStamp(file);
  if (known_ && file == file_ && stamp == stamp_) return false;
  known_ = false;
  // The stamp taken before the read describes what is read unless the file
  // changes meanwhile; then it differs from the next one and the file is read again.
  file_ = file;
  stamp_ = stamp;
  lookedAtNs_ = platform::nowMillis() * 1'000'000;
  return true;
}

void FileWatch::taken() { known_ = !stamp_ || stamp_->modifiedNs + kSettleNs < lookedAtNs_; }

bool SystemSettings::blockForeignEmail(const std::string& file) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!watch_.changed(file)) return blockForeign_;
  std::optional<common::IniFile> ini = common::IniFile::load(file);
  ++reads_;
  blockForeign_ = ini && ini->getString("System", "Block.ForeignEmail", "no") == "yes";
  if (ini || !platform::fileExists(file)) watch_.taken();
  return blockForeign_;
}

}  // namespace qvext
