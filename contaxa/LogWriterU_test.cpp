#include "contaxa/LogWriterU.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/testing/TempDir.h"

namespace contaxa {
namespace {

namespace fs = std::filesystem;

// Runs inside a fresh folder (the log is relative to the current directory)
// with the clock fixed at 2026-03-04 05:06:07 UTC.
class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
    setenv("TZ", "UTC", 1);
    tzset();
    SetLogClock([] { return int64_t(1772600767) * 1000; });
  }
  void TearDown() override {
    SetLogClock(nullptr);
    SetLogMover(nullptr);
    fs::current_path(old_);
  }
  static std::string header() {
    return "\r\nLogFile_started=03/04/26 05:06:07\r\nPath_ExeName=" + fs::read_symlink("/proc/self/exe").string() +
           "\r\n\r\n";
  }
  static std::string entry(const std::string& text) { return "[03/04/26], [05:06:07], " + text + "\r\n"; }

  common::testing::TempDir dir_;
  fs::path old_;
};

TEST_F(LogWriterTest, FirstCallCreatesTheLogWithHeaderAndEntry) {
  WriteLog("hello");
  EXPECT_EQ(dir_.read("app.log"), header() + entry("hello"));
  WriteLog("again");
  EXPECT_EQ(dir_.read("app.log"), header() + entry("hello") + entry("again"));
}

TEST_F(LogWriterTest, SpecialTextsAreNeverEntries) {
  struct Case {
    const char* text;
    std::string expected;
  };
  for (const Case& c : {Case{"#CR", "\r\n"}, Case{"#Line", "**********\r\n"}, Case{"#Header", header()},
                        Case{"#cr", entry("#cr")}, Case{"#Line ", entry("#Line ")}}) {
    dir_.write("app.log", "old\r\n");
    WriteLog(c.text);
    EXPECT_EQ(dir_.read("app.log"), "old\r\n" + c.expected) << c.text;
  }
}

TEST_F(LogWriterTest, EmptyExistingLogGetsTheHeader) {
  dir_.write("app.log", "");
  WriteLog("x");
  EXPECT_EQ(dir_.read("app.log"), header() + entry("x"));
}

TEST_F(LogWriterTest, LogOfExactlyTheLimitStaysInPlace) {
  const std::string full(32000, 'a');
  dir_.write("app.log", full);
  WriteLog("x");
  EXPECT_EQ(dir_.read("app.log"), full + entry("x"));
  EXPECT_FALSE(dir_.exists("app.l0"));
}

TEST_F(LogWriterTest, LogPastTheLimitMovesToTheNextFreeBackup) {
  const std::string full(32001, 'a');
  dir_.write("app.log", full);
  dir_.write("app.l0", "older");
  WriteLog("x");
  EXPECT_EQ(dir_.read("app.l0"), "older");
  EXPECT_EQ(dir_.read("app.l1"), full);
  EXPECT_EQ(dir_.read("app.log"), header() + entry("x"));
}

TEST_F(LogWriterTest, BackupNameTakenAtTheLastMomentIsNeverReplaced) {
  // A dangling link looks free to the name search but is an entry the move
  // must not replace: it stands for another writer's backup made meanwhile.
  fs::create_symlink("nowhere", dir_.file("app.l0"));
  const std::string full(32001, 'a');
  dir_.write("app.log", full);
  WriteLog("x");
  EXPECT_TRUE(fs::is_symlink(dir_.file("app.l0")));
  EXPECT_EQ(dir_.read("app.l1"), full);
  EXPECT_EQ(dir_.read("app.log"), header() + entry("x"));
}

TEST_F(LogWriterTest, FailedMoveAppendsToTheFullLog) {
  const std::string full(32001, 'a');
  dir_.write("app.log", full);
  int tries = 0;
  SetLogMover([&](const std::string&, const std::string&) {
    ++tries;
    return platform::MoveResult::failed;
  });
  WriteLog("x");
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(dir_.read("app.log"), full + entry("x"));
}

TEST_F(LogWriterTest, LogThatCannotBeMovedKeepsItsLines) {
  // An append-only file can be appended to but not renamed.
  const std::string full(32001, 'a');
  dir_.write("app.log", full);
  const std::string flag = "chattr +a '" + dir_.file("app.log") + "' 2>/dev/null";
  if (std::system(flag.c_str()) != 0) GTEST_SKIP() << "append-only flag not available here";
  WriteLog("x");
  const std::string log = dir_.read("app.log");
  const std::string unflag = "chattr -a '" + dir_.file("app.log") + "'";
  EXPECT_EQ(std::system(unflag.c_str()), 0);
  EXPECT_EQ(log, full + entry("x"));
  EXPECT_FALSE(dir_.exists("app.l0"));
}

TEST_F(LogWriterTest, LogThatCannotBeOpenedIsSkippedSilently) {
  dir_.mkdir("app.log");
  EXPECT_NO_THROW(WriteLog("x"));
  EXPECT_TRUE(fs::is_directory(dir_.file("app.log")));
  EXPECT_EQ(GetLogSize(), -1);
}

TEST_F(LogWriterTest, FailedWriteIsReportedAfterClosing) {
  fs::create_symlink("/dev/full", dir_.file("app.log"));
  EXPECT_THROW(WriteLog("x"), LogWriteError);
}

TEST_F(LogWriterTest, SizeAndBackupNames) {
  EXPECT_EQ(GetLogSize(), -1);
  EXPECT_EQ(NextLogBackupName(), "app.l0");
  dir_.write("app.log", "12345");
  dir_.write("app.l0", "");
  dir_.write("app.l2", "");
  EXPECT_EQ(GetLogSize(), 5);
  EXPECT_EQ(NextLogBackupName(), "app.l1");
}

TEST_F(LogWriterTest, HeaderIntoAnOpenFile) {
  std::FILE* f = std::fopen("other.txt", "wb");
  ASSERT_NE(f, nullptr);
  WriteLogHeader(f);
  std::fclose(f);
  EXPECT_EQ(dir_.read("other.txt"), header());
}

}  // namespace
}  // namespace contaxa
