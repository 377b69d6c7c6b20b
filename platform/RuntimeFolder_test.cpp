#include "platform/RuntimeFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/testing/TempDir.h"
#include "platform/testing/OtherUser.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class RuntimeFolderTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  static unsigned modeOf(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffff;
  }
  // refusal runs runtimeFolder, which must fail, and gives what it said.
  static std::string refusal() {
    ::testing::internal::CaptureStderr();
    bool threw = false;
    try {
      runtimeFolder();
    } catch (const std::system_error&) {
      threw = true;
    }
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(threw);
    return said;
  }
  common::testing::TempDir dir_;
};

TEST_F(RuntimeFolderTest, WithoutASessionFolderThePrivateFolderIsInTheHome) {
  EnvVar xdg("XDG_RUNTIME_DIR", nullptr);
  EnvVar home("HOME", path("home").c_str());
  fs::create_directories(path("home"));
  std::string got = runtimeFolder();
  EXPECT_EQ(got, path("home/.cache/quelvane-runtime"));
  EXPECT_EQ(modeOf(got), 0700u);
  EXPECT_EQ(modeOf(path("home/.cache")), 0700u);
  // The next call finds the same folder.
  EXPECT_EQ(runtimeFolder(), got);
}

TEST_F(RuntimeFolderTest, ASessionFolderIsUsedWhenThereIsOne) {
  EnvVar xdg("XDG_RUNTIME_DIR", path("run").c_str());
  fs::create_directories(path("run"));
  EXPECT_EQ(runtimeFolder(), path("run/quelvane"));
  EXPECT_EQ(modeOf(path("run/quelvane")), 0700u);
}

TEST_F(RuntimeFolderTest, AFolderThatCannotServeIsRefusedAndTheReasonSaid) {
  EnvVar xdg("XDG_RUNTIME_DIR", path("run").c_str());
  fs::create_directories(path("elsewhere"));
  struct Case {
    const char* name;
    void (*make)(const std::string& folder, const std::string& other);
    const char* reason;
  } cases[] = {
      {"a file",
       [](const std::string& f, const std::string&) {
         std::FILE* x = std::fopen(f.c_str(), "w");
         std::fclose(x);
       },
       "it is not a folder"},
      {"a link to a folder", [](const std::string& f, const std::string& o) { fs::create_directory_symlink(o, f); },
       "it is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("run"));
    fs::create_directories(path("run"));
    c.make(path("run/quelvane"), path("elsewhere"));
    std::string said = refusal();
    EXPECT_NE(said.find("the runtime folder " + path("run/quelvane") + " cannot be used: " + c.reason),
              std::string::npos)
        << said;
  }
}

TEST_F(RuntimeFolderTest, AnOwnFolderOpenToOthersIsClosedAndThatIsSaid) {
  EnvVar xdg("XDG_RUNTIME_DIR", path("run").c_str());
  fs::create_directories(path("run/quelvane"));
  ASSERT_EQ(::chmod(path("run/quelvane").c_str(), 0777), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runtimeFolder(), path("run/quelvane"));
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(modeOf(path("run/quelvane")), 0700u);
  EXPECT_NE(said.find(path("run/quelvane") + " was open to other users (mode 777); it is closed now"),
            std::string::npos)
      << said;
}

TEST_F(RuntimeFolderTest, AFolderAnotherUserMadeFirstIsRefusedAndLeftAsItIs) {
  if (!testing::runningAsRoot()) GTEST_SKIP() << "another user's folder needs root";
  EnvVar xdg("XDG_RUNTIME_DIR", path("run").c_str());
  fs::create_directories(path("run/quelvane"));
  ASSERT_EQ(::chown(path("run/quelvane").c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(::chmod(path("run/quelvane").c_str(), 0777), 0);
  std::string said = refusal();
  EXPECT_NE(said.find(path("run/quelvane") + " cannot be used: it belongs to user id 65534"), std::string::npos)
      << said;
  EXPECT_EQ(modeOf(path("run/quelvane")), 0777u);
}

}  // namespace
}  // namespace platform
