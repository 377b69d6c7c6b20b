// DirUtil.h - one folder's files of one name pattern, ordered by age, and
// cut back to the newest ones (the message store's pruning).
//
//   msgmgr::qv::DirUtil good("MsgStore", msgmgr::qv::DirUtil::goodStoreFile);
//   if (good.count() > 1350) good.trimToNewest(1500);
#ifndef EMAIL_MSGMGR_QV_DIRUTIL_H
#define EMAIL_MSGMGR_QV_DIRUTIL_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace email::msgmgr::qv {

class DirUtil {
 public:
  // A name pattern: true when a file name matches as a whole (case counts).
  using Pattern = std::function<bool(std::string_view name)>;

  // FileInfo: a listed name and its modification time in ms since 1970 (0
  // when the time cannot be read).
  struct FileInfo {
    std::string name;
    int64_t modified = 0;
  };
  // FileInfoComp orders newest first by the whole 64-bit time; equal times
  // compare equal.
  struct FileInfoComp {
    bool operator()(const FileInfo& a, const FileInfo& b) const { return a.modified > b.modified; }
  };

  // The store's two letters: "H" + anything + "eml", "J" + anything + "eml".
  static bool goodStoreFile(std::string_view name);
  static bool junkStoreFile(std::string_view name);

  // DirUtil remembers the folder and the pattern and lists the folder.
  DirUtil(std::string folder, Pattern pattern);

  // refresh lists the folder's matching names (sorted by name without case);
  // a failed listing keeps the earlier one.
  void refresh();
  // count: the number of listed names, -1 when there is no listing.
  int count() const;
  const std::vector<std::string>& names() const { return names_; }
  // byAge: the listing paired with modification times, newest first; equal
  // times keep listing order.
  std::vector<FileInfo> byAge() const;
  // trimToNewest deletes all but the newest files, leaving max - max * 0.1
  // (rounded up; none when that is 0 or less). A failed deletion is ignored.
  // Gives the names of the files it deleted.
  std::vector<std::string> trimToNewest(int max);
  // limitFor: max - max * 0.1 in double precision.
  static double limitFor(int max) { return double(max) - double(max) * 0.1; }

 private:
  std::string folder_;
  Pattern pattern_;
  bool listed_ = false;
  std::vector<std::string> names_;
};

}  // namespace email::msgmgr::qv

#endif  // EMAIL_MSGMGR_QV_DIRUTIL_H
