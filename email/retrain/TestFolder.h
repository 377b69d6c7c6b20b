// TestFolder.h - a unique temporary folder for the retraining tests, removed
// at the end of the test, with small helpers to lay out files in it.
//
//   retrain::testing::TestFolder dir;
//   dir.write("HAMM/hamm0001", "a b ");
//   EXPECT_EQ(dir.read("HAMM/hamm0001"), "a b ");
#ifndef EMAIL_RETRAIN_TESTFOLDER_H
#define EMAIL_RETRAIN_TESTFOLDER_H

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace email::retrain::testing {

class TestFolder {
 public:
  TestFolder() {
    static std::atomic<int> serial{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("qv-retrain-" + std::to_string(rd()) + "-" + std::to_string(serial++));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TestFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  std::string str() const { return path_.string(); }
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

  // write creates the file (and its folders) with exactly these bytes.
  void write(const std::string& rel, const std::string& bytes) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path_ / rel); }
  bool exists(const std::string& rel) const { return std::filesystem::exists(std::filesystem::symlink_status(path_ / rel)); }
  std::string read(const std::string& rel) const {
    std::ifstream f(path_ / rel, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // names lists a folder's entries sorted by bytes.
  std::vector<std::string> names(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_ / rel)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace email::retrain::testing

#endif  // EMAIL_RETRAIN_TESTFOLDER_H
