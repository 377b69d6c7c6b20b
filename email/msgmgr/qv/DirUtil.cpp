/*
 * Lists one folder's names that pass a pattern, pairs them with modification times to order them
 * newest first, and deletes from the oldest end down to a limit. A DirUtil counts only after a
 * listing has succeeded. byAge and trimToNewest both work on the last successful listing, so files
 * added since then go unseen until refresh runs again.
 */
#include "email/msgmgr/qv/DirUtil.h"

#include <algorithm>

#include "platform/Files.h"

namespace email::msgmgr::qv {

namespace {
bool letterThenEml(std::string_view name, char letter) {
  // At least four characters keeps the letter and the three-character end from overlapping: "Heml"
  // passes and "Hel" does not; both ends are matched with case.
  return name.size() >= 4 && name[0] == letter && name.substr(name.size() - 3) == "eml";
}
}  // namespace

bool DirUtil::goodStoreFile(std::string_view name) { return letterThenEml(name, 'H'); }
bool DirUtil::junkStoreFile(std::string_view name) { return letterThenEml(name, 'J'); }

DirUtil::DirUtil(std::string folder, Pattern pattern) : folder_(std::move(folder)), pattern_(std::move(pattern)) {
  refresh();
}

void DirUtil::refresh() {
  auto all = platform::listDirectory(folder_);
  // A failed listing returns before names_ is cleared, so the earlier listing and listed_ stay as
  // they were.
  if (!all) return;
  names_.clear();
  for (auto& n : *all)
    if (pattern_(n)) names_.push_back(std::move(n));
  listed_ = true;
}

int DirUtil::count() const { return listed_ ? int(names_.size()) : -1; }

std::vector<DirUtil::FileInfo> DirUtil::byAge() const {
  std::vector<FileInfo> files;
  files.reserve(names_.size());
  for (const auto& n : names_) files.push_back({n, platform::lastModifiedMs(folder_ + "/" + n)});
  std::stable_sort(files.begin(), files.end(), FileInfoComp{});
  return files;
}

std::vector<std::string> DirUtil::trimToNewest(int max) {
  std::vector<FileInfo> files = byAge();
  double limit = limitFor(max);
  std::vector<std::string> deleted;
  // Walks from the oldest end; p is the index in newest-first order, so with max 15 the limit is
  // 13.5, index 14 and up go, and fourteen files stay.
  for (size_t p = files.size(); p-- > 0;) {
    if (double(p) < limit) break;
    if (platform::deleteFile(folder_ + "/" + files[p].name)) deleted.push_back(files[p].name);
  }
  return deleted;
}

}  // namespace email::msgmgr::qv
