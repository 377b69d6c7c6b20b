/*
 * Tests of the address-book monitor, each run in a fresh temporary folder made current so the
 * monitor's relative file names land there. The fake Contaxa library at FAKE_CONTAXA_PATH reads
 * its orders from "contaxa.ctl" (for example "write 3", "fail", "throw", "same") and logs each
 * call as a line of "contaxa.calls". FakeMinutes makes every wait return at once, counts minutes,
 * stamps each new log line with the minute it was seen, and can change files between minutes
 * through onMinute. The monitor's timing is checked against those stamps, and its file handling
 * against the files left behind and the traced lines.
 */
#include "qvext/AddrBookMon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "common/testing/TempDir.h"
#include "qvext/testing/TraceCapture.h"

namespace qvext {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Simulated minutes: every sleep returns at once one minute later and notes
// at which minute each call into the fake library came.
class FakeMinutes : public MonitorSleeper {
 public:
  // minutes is how many waits complete; the wait after them returns false and ends run.
  explicit FakeMinutes(int minutes) : stopAfter_(minutes) {}
  bool sleepMs(int64_t ms) override {
    EXPECT_EQ(ms, 60000);
    // Calls are noted before the minute advances, so a rebuild made after the Nth wait returned is
    // stamped N at the next wait; rebuilds at the start are stamped 0.
    noteCalls();
    ++minute_;
    // With FakeMinutes(0) the first wait already ends run, leaving only the start-up work.
    if (minute_ > stopAfter_) return false;
    // onMinute runs before run reads the settings again, so a settings change written at minute m
    // counts for the check at minute m+1.
    if (onMinute) onMinute(minute_);
    return true;
  }
  std::function<void(int)> onMinute;
  std::vector<int> callMinutes;

 private:
  void noteCalls() {
    std::ifstream in("contaxa.calls");
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    // Each log line not yet seen is stamped with the current minute, and seen_ moves past it.
    for (; seen_ < lines; ++seen_) callMinutes.push_back(minute_);
  }
  int stopAfter_;
  int minute_ = 0;
  int seen_ = 0;
};

class AddrBookMonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The monitor uses relative names, so the temporary folder must be current; TearDown restores
    // the old folder.
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_); }
  void write(const std::string& name, const std::string& text) { dir_.write(name, text); }
  std::string read(const std::string& name) { return dir_.read(name); }
  bool exists(const std::string& name) { return dir_.exists(name); }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    std::ifstream in("contaxa.calls");
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // The default null sleeper is only for tests that call DumpAddrBook or UpdateAddrBook directly,
  // never run.
  AddrBookMon monitor(MonitorSleeper* sleeper = nullptr, const std::string& lib = FAKE_CONTAXA_PATH) {
    return AddrBookMon({lib, &book, sleeper});
  }

  common::testing::TempDir dir_;
  fs::path old_;
  AddressBook book;
  testing::TraceCapture trace;
};

TEST_F(AddrBookMonTest, LoadReadsTheBookOrItsBackup) {
  // Neither file exists: the load succeeds with an empty list, and the marker is removed.
  EXPECT_TRUE(LoadAddressBook(book));
  EXPECT_THAT(book.list(), IsEmpty());
  EXPECT_FALSE(exists("AddrRead"));

  // Only the first line counts; a quoted entry keeps its inner space.
  write("addrbook.bak", "\"a b@x.y\",c@d.e\r\nsecond line,ignored\r\n");
  EXPECT_TRUE(LoadAddressBook(book));
  EXPECT_THAT(book.list(), ElementsAre("a b@x.y", "c@d.e"));
  EXPECT_TRUE(exists("addr.book"));
  EXPECT_FALSE(exists("addrbook.bak"));

  // An empty book gives an empty list, not a failure.
  write("addr.book", "");
  EXPECT_TRUE(LoadAddressBook(book));
  EXPECT_THAT(book.list(), IsEmpty());
}

TEST_F(AddrBookMonTest, BookThatCannotBeReadFailsTheLoad) {
  // A folder named "addr.book" exists but cannot be read as a file, so the load fails and still
  // removes the marker.
  dir_.mkdir("addr.book");
  EXPECT_FALSE(LoadAddressBook(book));
  EXPECT_FALSE(exists("AddrRead"));
}

TEST_F(AddrBookMonTest, RebuildKeepsTheOldFileAsBackupAndUnloadsTheLibrary) {
  write("addr.book", "old@x.y\r\n");
  write("addrbook.bak", "older@x.y\r\n");
  write("contaxa.ctl", "write 3");
  auto mon = monitor();
  mon.DumpAddrBook();
  mon.DumpAddrBook();
  EXPECT_EQ(read("addr.book"), "a1@x.example,a2@x.example,a3@x.example\r\n");
  // The second rebuild turned the first one's output into the backup, and the first rebuild
  // deleted the "older" backup before renaming.
  EXPECT_EQ(read("addrbook.bak"), "a1@x.example,a2@x.example,a3@x.example\r\n");
  EXPECT_FALSE(exists("AddrRead"));
  // The marker stood during each call, and each call met a freshly loaded
  // library (its call counter starts again).
  EXPECT_THAT(calls(), ElementsAre("1 marker", "1 marker"));
  EXPECT_THAT(trace.lines(), IsEmpty());
}

TEST_F(AddrBookMonTest, FailedRebuildPutsTheBackupBackByteForByte) {
  // Doubled quotes inside a quoted entry check that the file comes back byte for byte.
  const std::string old = "\"q \"\"x\"\"@y.z\",b@c.d\r\n";
  struct Case {
    std::string ctl;
    std::string lib;
    std::vector<std::string> trace;
  };
  // Four ways to fail: a negative result, an exception, a library without the GetEmailList export,
  // and a library that cannot be opened; only the exception is traced.
  const Case cases[] = {
      {"fail", FAKE_CONTAXA_PATH, {}},
      {"throw", FAKE_CONTAXA_PATH, {"^^^ DumpAddrBookException : boom"}},
      {"write 2", FAKE_CONTAXA_NO_EXPORT_PATH, {}},
      {"write 2", "/nonexistent/libcontaxa.so", {}},
  };
  for (const Case& c : cases) {
    write("addr.book", old);
    write("addrbook.bak", "stale");
    write("contaxa.ctl", c.ctl);
    trace.clear();
    // A known list in use shows that a failed rebuild neither publishes nor replaces anything.
    book.setList({"kept@x.y"});
    monitor(nullptr, c.lib).DumpAddrBook();
    EXPECT_EQ(read("addr.book"), old) << c.ctl << " " << c.lib;
    EXPECT_FALSE(exists("addrbook.bak"));
    EXPECT_FALSE(exists("AddrRead"));
    EXPECT_EQ(trace.lines(), c.trace);
    size_t n = 0;
    EXPECT_FALSE(book.takeFresh(n));
    EXPECT_THAT(book.list(), ElementsAre("kept@x.y"));
  }
}

TEST_F(AddrBookMonTest, BackupThatCannotBeDeletedSkipsTheRebuild) {
  write("addr.book", "old@x.y\r\n");
  // A non-empty folder as backup cannot be deleted, so DumpAddrBook stops before the library is
  // called.
  dir_.mkdir("addrbook.bak/in-the-way");
  write("contaxa.ctl", "write 1");
  monitor().DumpAddrBook();
  EXPECT_THAT(trace.lines(), ElementsAre("ERROR: DeleteFile(addrbook.bak) FAILED"));
  EXPECT_EQ(read("addr.book"), "old@x.y\r\n");
  EXPECT_THAT(calls(), IsEmpty());
}

TEST_F(AddrBookMonTest, ReloadHandsTheNewListToTheSenderCheck) {
  write("contaxa.ctl", "write 3");
  // No minute passes: two rebuilds and one forced reload.
  FakeMinutes minutes(0);
  monitor(&minutes).run();
  // Only the forced reload at the start traces; the rebuilds themselves trace nothing on success.
  EXPECT_THAT(trace.lines(), ElementsAre("  Reloading Address Book...", "  ...Address Book loaded [3]"));
  size_t n = 0;
  ASSERT_TRUE(book.takeFresh(n));
  EXPECT_EQ(n, 3u);
  EXPECT_THAT(book.list(), ElementsAre("a1@x.example", "a2@x.example", "a3@x.example"));
}

TEST_F(AddrBookMonTest, TheSecondRebuildAtTheStartIsARepeatAndNoLaterOneIs) {
  // The repeat gives none of the notices of the rebuild just before it.
  write("Quelvane.cfg", "[SYSTEM]\nAddrBook.Frequency=1\n");
  write("contaxa.ctl", "write 1");
  FakeMinutes minutes(1);
  monitor(&minutes).run();
  // Frequency 1 over one minute: the third call is the rebuild at minute 1 and carries no flag,
  // unlike the second start-up call.
  EXPECT_THAT(calls(), ElementsAre("1 marker", "1 marker flag=256", "1 marker"));
}

TEST_F(AddrBookMonTest, RebuildsAtStartThenEveryFrequencyMinutes) {
  struct Case {
    std::string cfg;
    int minutes;
    std::vector<int> calls;
  };
  // Trace for the first case: 150 minutes at 60 gives the two start rebuilds, then minutes 60 and
  // 120. Zero or negative never rebuilds. Section and key match in any case, so 1 over 3 minutes
  // rebuilds at 1, 2 and 3.
  const Case cases[] = {
      {"[SYSTEM]\nAddrBook.Frequency=60\n", 150, {0, 0, 60, 120}},
      {"", 150, {0, 0, 60, 120}},  // default 60
      {"[SYSTEM]\nAddrBook.Frequency=0\n", 180, {0, 0}},
      {"[SYSTEM]\nAddrBook.Frequency=-5\n", 180, {0, 0}},
      {"[System]\naddrbook.frequency=1\n", 3, {0, 0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    // Each case starts with no call log, so its stamps count from nothing.
    fs::remove("contaxa.calls");
    write("Quelvane.cfg", c.cfg);
    write("contaxa.ctl", "write 1");
    FakeMinutes minutes(c.minutes);
    monitor(&minutes).run();
    EXPECT_EQ(minutes.callMinutes, c.calls) << c.cfg;
  }
}

TEST_F(AddrBookMonTest, ChangedFrequencyCountsFromTheNextMinute) {
  // Lowered below the minutes already counted: rebuilds at once, then at the
  // new pace. Raised during a wait: the rebuild waits for the new value.
  write("contaxa.ctl", "write 1");
  write("Quelvane.cfg", "[SYSTEM]\nAddrBook.Frequency=60\n");
  FakeMinutes lowered(60);
  lowered.onMinute = [this](int m) {
    if (m == 29) write("Quelvane.cfg", "[SYSTEM]\nAddrBook.Frequency=10\n");
  };
  monitor(&lowered).run();
  // At minute 30 the count of 30 already exceeds the new 10, so the rebuild comes at once, then
  // every 10 minutes.
  EXPECT_EQ(lowered.callMinutes, (std::vector<int>{0, 0, 30, 40, 50, 60}));

  fs::remove("contaxa.calls");
  write("Quelvane.cfg", "[SYSTEM]\nAddrBook.Frequency=10\n");
  FakeMinutes raised(40);
  raised.onMinute = [this](int m) {
    // The rise to 20 comes before the count reaches 10, so the first rebuild waits until minute
    // 20.
    if (m == 5) write("Quelvane.cfg", "[SYSTEM]\nAddrBook.Frequency=20\n");
  };
  monitor(&raised).run();
  EXPECT_EQ(raised.callMinutes, (std::vector<int>{0, 0, 20, 40}));
}

TEST_F(AddrBookMonTest, AnErrorIsTracedAndTheMonitorGoesOn) {
  // No book at all and a failing rebuild: the forced reload finds nothing.
  // The monitor traces it, keeps the list it has, and a later rebuild works.
  write("Quelvane.cfg", "[SYSTEM]\nAddrBook.Frequency=60\n");
  // Both start-up rebuilds fail and no book exists, so the forced reload throws "cannot read
  // addr.book".
  write("contaxa.ctl", "fail");
  book.setList({"kept@x.y"});
  FakeMinutes minutes(60);
  minutes.onMinute = [this](int m) {
    // From minute 1 on the library writes two entries, but the next rebuild waits for minute 60.
    if (m == 1) write("contaxa.ctl", "write 2");
  };
  monitor(&minutes).run();
  EXPECT_THAT(trace.lines(), ElementsAre("  Reloading Address Book...",
                                         "^^^ AddrBookMonException : cannot read addr.book",
                                         "  Reloading Address Book...", "  ...Address Book loaded [2]"));
  EXPECT_EQ(minutes.callMinutes, (std::vector<int>{0, 0, 60}));
}

TEST_F(AddrBookMonTest, SameBytesWithANewerTimeReloadAllTheSame) {
  write("Quelvane.cfg", "[SYSTEM]\nAddrBook.Frequency=1\n");
  write("contaxa.ctl", "write 2");
  FakeMinutes minutes(2);
  minutes.onMinute = [this](int m) {
    // "same" has the library write the bytes already present, so only the file's time changes.
    if (m == 1) write("contaxa.ctl", "same");
  };
  monitor(&minutes).run();
  // Three reloads (start, minute 1, minute 2): a newer time alone triggers a reload.
  EXPECT_THAT(trace.lines(), ElementsAre("  Reloading Address Book...", "  ...Address Book loaded [2]",
                                         "  Reloading Address Book...", "  ...Address Book loaded [2]",
                                         "  Reloading Address Book...", "  ...Address Book loaded [2]"));
}

TEST_F(AddrBookMonTest, UnchangedBookIsNotReloaded) {
  write("addr.book", "a@b.c\r\n");
  auto mon = monitor();
  // The forced reload records the file's time, so the unforced call after it finds nothing newer.
  mon.UpdateAddrBook(true);
  trace.clear();
  mon.UpdateAddrBook(false);
  EXPECT_THAT(trace.lines(), IsEmpty());
  fs::remove("addr.book");
  // A missing file is quietly skipped when not forced, since its age is -1.
  mon.UpdateAddrBook(false);
  EXPECT_THAT(trace.lines(), IsEmpty());
  // Forced, the same missing file is an error.
  EXPECT_THROW(mon.UpdateAddrBook(true), std::runtime_error);
}

}  // namespace
}  // namespace qvext
