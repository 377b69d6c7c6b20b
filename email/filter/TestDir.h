// TestDir.h - a unique temporary folder for one test, removed afterwards.
#ifndef EMAIL_FILTER_TESTDIR_H
#define EMAIL_FILTER_TESTDIR_H

#include "platform/Process.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace email::filter::testing_support {

class TestDir {
 public:
  TestDir() {
    // The counter is shared by every TestDir in the process and combined with the process id.
    // Several folders in one test, or tests in parallel processes, therefore get different names.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("qv_filter_" + std::to_string(platform::currentProcessId()) + "_" + std::to_string(counter++));
    // Clears a folder left by an earlier process that had the same id, so each test starts empty.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestDir() {
    // The error_code form keeps the destructor from throwing; a folder that cannot be removed is
    // left behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // An empty name gives the folder itself.
  std::string path(const std::string& name = "") const { return name.empty() ? path_.string() : (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const {
    // Parent folders are created so that names with subfolders can be written.
    std::filesystem::create_directories((path_ / name).parent_path());
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  static std::string read(const std::string& file) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

}  // namespace email::filter::testing_support

#endif  // EMAIL_FILTER_TESTDIR_H
