// TempDir.h - a fresh installation folder for one test, removed afterwards.
#ifndef EMAIL_MSGMGR_QV_TESTING_TEMPDIR_H
#define EMAIL_MSGMGR_QV_TESTING_TEMPDIR_H

#include <filesystem>
#include <random>
#include <string>

#include "platform/Files.h"

namespace email::msgmgr::qv::testing {

// Each instance owns one folder under the system temp directory, created by the constructor and
// removed with its contents by the destructor.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    // Two random_device draws make the name, so tests running at once get separate folders.
    path = std::filesystem::temp_directory_path() / ("qv_msgmgr_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
  // A copy would remove the same folder a second time.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string str() const { return path.string(); }
  std::string file(const std::string& name) const { return (path / name).string(); }
  void put(const std::string& name, const std::string& content) const {
    // Creating the parent first lets name hold subfolders, such as "a/b.txt".
    std::filesystem::create_directories((path / name).parent_path());
    platform::writeFileAtomic(file(name), content);
  }
};

}  // namespace email::msgmgr::qv::testing

#endif  // EMAIL_MSGMGR_QV_TESTING_TEMPDIR_H
