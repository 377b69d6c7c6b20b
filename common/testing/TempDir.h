// TempDir.h - a unique temporary folder for a test or a benchmark, made when
// the object is made and removed (with everything in it) when it goes.
//
//   common::testing::TempDir dir;
//   std::string cfg = dir.write("Quelvane.cfg", "[System]\r\nPOP3.Port=110\r\n");
//   dir.mkdir("MsgStore/New");
//   EXPECT_EQ(dir.read("Quelvane.cfg"), "[System]\r\nPOP3.Port=110\r\n");
//   EXPECT_EQ(dir.names("MsgStore"), std::vector<std::string>{"New"});
//
// The folder's name holds the process id, a per-process serial number and a
// random number, and it is created exclusively, so tests that run in parallel
// processes never share one. With QV_KEEP_TEST_DIRS set in the environment the
// folder is left in place, to be looked at after a failure.
#ifndef COMMON_TESTING_TEMPDIR_H
#define COMMON_TESTING_TEMPDIR_H

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Process.h"

namespace common::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> serial{0};
    std::random_device rd;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    const std::string pid = std::to_string(platform::currentProcessId());
    do {
      path_ = base / ("qv-" + pid + "-" + std::to_string(serial++) + "-" + std::to_string(rd()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    if (std::getenv("QV_KEEP_TEST_DIRS")) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // path: the folder.
  const std::filesystem::path& path() const { return path_; }
  // str: the folder as a text.
  std::string str() const { return path_.string(); }
  // file: the path of name (which may hold folders) inside the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // write creates the file name (and its folders) with exactly these bytes,
  // replacing it atomically, and gives its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories((path_ / name).parent_path());
    platform::writeFileAtomic(file(name), bytes);
    return file(name);
  }
  // read gives the bytes of the file name; empty when it cannot be read.
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // mkdir creates the folder name (and its parents) and gives its path.
  std::string mkdir(const std::string& name) const {
    std::filesystem::create_directories(path_ / name);
    return file(name);
  }
  // exists: something stands at name (a link counts, even a dangling one).
  bool exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(path_ / name));
  }
  // names lists the entries of the folder name, sorted by bytes.
  std::vector<std::string> names(const std::string& name = "") const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_ / name)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace common::testing

#endif  // COMMON_TESTING_TEMPDIR_H
