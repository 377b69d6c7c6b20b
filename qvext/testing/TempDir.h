// TempDir.h - a unique temporary folder for one test, removed afterwards.
#ifndef QVEXT_TESTING_TEMPDIR_H
#define QVEXT_TESTING_TEMPDIR_H

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qvext::testing {

// Creates a uniquely named directory under the system temp directory when constructed and deletes
// it with everything inside when destroyed. Copying is deleted, so only one object ever removes a
// given directory.
class TempDir {
 public:
  TempDir() {
    // Shared by every TempDir in the process, so two objects never get the same suffix here; rd()
    // varies the name between processes.
    static std::atomic<int> counter{0};
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("qvext_" + std::to_string(rd()) + "_" + std::to_string(counter++));
    // This overload throws if the directory cannot be created.
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::string p = file(name);
    // Binary mode writes text byte for byte with no newline translation, and any existing file of
    // that name is replaced.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qvext::testing

#endif  // QVEXT_TESTING_TEMPDIR_H
