/*
 * Tests runtimeFolder against a home made inside a temporary folder. Each case sets
 * XDG_RUNTIME_DIR and HOME through EnvVar, prepares folders, files or links, and calls
 * runtimeFolder. It then checks which folder the returned path resolves to, that folder's mode,
 * and the lines written on standard error. The returned path names a descriptor (/proc/self/fd/N),
 * so comparisons go through where, which resolves it to the folder's current path. Two cases make
 * folders owned by another user, which needs root, and are skipped otherwise.
 */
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
  // The old value is saved before anything changes. A null value unsets the variable, so a test
  // can remove it for its duration.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // The saved optional tells the two cases apart: a variable that was absent is unset again, not
  // set to an empty string.
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use in this file passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

class RuntimeFolderTest : public ::testing::Test {
 protected:
  // Declaration order matters here. dir_ is built before home_ reads its path. home_ is destroyed
  // first, so HOME is restored before the temporary folder goes away.
  common::testing::TempDir dir_;
  // Only the home folder is made; ~/.cache and the runtime folders are left for runtimeFolder to
  // make.
  void SetUp() override { fs::create_directories(path("home")); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  // where: the folder a path given by runtimeFolder names.
  static std::string where(const std::string& p) {
    // canonical follows the /proc/self/fd link to the folder's current path. On error p comes back
    // unchanged, so a failed lookup shows up as a mismatch rather than an exception.
    std::error_code ec;
    auto real = fs::canonical(p, ec);
    return ec ? p : real.string();
  }
  // A home of the test's own, so that no candidate of the real home is used.
  EnvVar home_{"HOME", dir_.file("home").c_str()};
  static unsigned modeOf(const std::string& p) {
    struct stat st {};
    // lstat reports a link's own mode rather than its target's. 0xffff stands for a missing path;
    // it lies outside the 07777 permission bits, so no real mode equals it.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffff;
  }
  // refusal runs runtimeFolder, which must fail, and gives what it said.
  static std::string refusal() {
    ::testing::internal::CaptureStderr();
    // The expectation is recorded in the calling test, but the captured text is returned either
    // way so the caller can check it too.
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
};

TEST_F(RuntimeFolderTest, WithoutASessionFolderThePrivateFolderIsInTheHome) {
  EnvVar xdg("XDG_RUNTIME_DIR", nullptr);
  std::string got = runtimeFolder();
  EXPECT_EQ(where(got), path("home/.cache/quelvane-runtime"));
  EXPECT_EQ(modeOf(where(got)), 0700u);
  EXPECT_EQ(modeOf(path("home/.cache")), 0700u);
  // The next call finds the same folder.
  EXPECT_EQ(runtimeFolder(), got);
}

// An existing session folder takes precedence; quelvane is made inside it with mode 0700.
TEST_F(RuntimeFolderTest, ASessionFolderIsUsedWhenThereIsOne) {
  EnvVar xdg("XDG_RUNTIME_DIR", path("run").c_str());
  fs::create_directories(path("run"));
  EXPECT_EQ(where(runtimeFolder()), path("run/quelvane"));
  EXPECT_EQ(modeOf(path("run/quelvane")), 0700u);
}

// run/quelvane is made as a plain file or as a link to another folder. runtimeFolder must pass
// over it to the home candidate and say why on standard error.
TEST_F(RuntimeFolderTest, AFolderThatCannotServeIsPassedOverForOneInTheHomeAndTheReasonSaid) {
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
    // The session folder is emptied and made again, so each case starts with nothing at
    // run/quelvane.
    fs::remove_all(path("run"));
    fs::create_directories(path("run"));
    c.make(path("run/quelvane"), path("elsewhere"));
    ::testing::internal::CaptureStderr();
    // From the second case on the home folder already exists. keep then hands back the descriptor
    // of the same folder, and where resolves to the same path.
    EXPECT_EQ(where(runtimeFolder()), path("home/.cache/quelvane-runtime"));
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the runtime folder " + path("run/quelvane") + " cannot be used: " + c.reason),
              std::string::npos)
        << said;
  }
}

// The folder belongs to this user but has mode 0777. It is narrowed to 0700 and used, and the old
// mode is said in octal.
TEST_F(RuntimeFolderTest, AnOwnFolderOpenToOthersIsClosedAndThatIsSaid) {
  EnvVar xdg("XDG_RUNTIME_DIR", path("run").c_str());
  fs::create_directories(path("run/quelvane"));
  ASSERT_EQ(::chmod(path("run/quelvane").c_str(), 0777), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(where(runtimeFolder()), path("run/quelvane"));
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(modeOf(path("run/quelvane")), 0700u);
  EXPECT_NE(said.find(path("run/quelvane") + " was open to other users (mode 777); it is closed now"),
            std::string::npos)
      << said;
}

// run is sticky (01777), so safeParent accepts it. quelvane belongs to kNobody, so the owner check
// refuses it before any fchmod, and its mode must stay 0777.
TEST_F(RuntimeFolderTest, AFolderAnotherUserMadeFirstIsLeftAsItIsAndOneInTheHomeServes) {
  if (!testing::runningAsRoot()) GTEST_SKIP() << "another user's folder needs root";
  // A shared sticky folder as the session's runtime folder, where another
  // user made "quelvane" first.
  EnvVar xdg("XDG_RUNTIME_DIR", path("run").c_str());
  fs::create_directories(path("run/quelvane"));
  ASSERT_EQ(::chmod(path("run").c_str(), 01777), 0);
  ASSERT_EQ(::chown(path("run/quelvane").c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(::chmod(path("run/quelvane").c_str(), 0777), 0);
  ::testing::internal::CaptureStderr();
  std::string got = runtimeFolder();
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(path("run/quelvane") + " cannot be used: it belongs to user id 65534"), std::string::npos)
      << said;
  EXPECT_EQ(modeOf(path("run/quelvane")), 0777u);
  EXPECT_EQ(where(got), path("home/.cache/quelvane-runtime"));
  EXPECT_EQ(modeOf(path("home/.cache/quelvane-runtime")), 0700u);
}

// The home is sticky and writable by all, and ~/.cache belongs to kNobody. safeParent refuses
// ~/.cache before mkdirat runs, so nothing is made inside it, and ~/.quelvane-runtime in the home
// serves instead.
TEST_F(RuntimeFolderTest, AHomeOthersMayWriteUsesNoFolderInsideAnotherUsersFolder) {
  if (!testing::runningAsRoot()) GTEST_SKIP() << "another user's folder needs root";
  // HOME=/tmp: another user made ~/.cache first, and could swap whatever
  // is made in it.
  EnvVar xdg("XDG_RUNTIME_DIR", nullptr);
  ASSERT_EQ(::chmod(path("home").c_str(), 01777), 0);
  fs::create_directories(path("home/.cache"));
  ASSERT_EQ(::chown(path("home/.cache").c_str(), testing::kNobody, testing::kNobody), 0);
  ::testing::internal::CaptureStderr();
  std::string got = runtimeFolder();
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(where(got), path("home/.quelvane-runtime"));
  EXPECT_FALSE(fs::exists(path("home/.cache/quelvane-runtime")));
  EXPECT_NE(said.find(path("home/.cache/quelvane-runtime") +
                      " cannot be used: the folder it is in belongs to user id 65534"),
            std::string::npos)
      << said;
}

// The session candidate is a link, and HOME is a plain file, so neither home candidate can open
// its parent. Each reason is said, and then std::system_error is thrown.
TEST_F(RuntimeFolderTest, WhenNoFolderServesEachReasonIsSaidAndItFails) {
  EnvVar xdg("XDG_RUNTIME_DIR", path("run").c_str());
  fs::create_directories(path("run"));
  fs::create_directory_symlink(path("home"), path("run/quelvane"));
  std::FILE* x = std::fopen(path("plain").c_str(), "w");
  std::fclose(x);
  EnvVar home("HOME", path("plain").c_str());
  std::string said = refusal();
  EXPECT_NE(said.find(path("run/quelvane") + " cannot be used: it is a symbolic link"), std::string::npos) << said;
  EXPECT_NE(said.find(path("plain/.quelvane-runtime") + " cannot be used"), std::string::npos) << said;
}

// The returned path names the checked folder's descriptor. A file made through it lands in the
// folder that was renamed away, not in the new folder now at the old name.
TEST_F(RuntimeFolderTest, AFolderSwappedAfterTheCheckIsNeverUsed) {
  EnvVar xdg("XDG_RUNTIME_DIR", path("run").c_str());
  fs::create_directories(path("run"));
  std::string got = runtimeFolder();
  // The checked folder is renamed away and another put at its name (as
  // renameat2 with RENAME_EXCHANGE does in a folder another user owns).
  fs::rename(path("run/quelvane"), path("run/moved"));
  fs::create_directories(path("run/quelvane"));
  std::FILE* f = std::fopen((got + "/endpoint").c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  EXPECT_TRUE(fs::exists(path("run/moved/endpoint")));
  EXPECT_FALSE(fs::exists(path("run/quelvane/endpoint")));
}

}  // namespace
}  // namespace platform
