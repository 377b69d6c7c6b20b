/*
 * Tests the engine's start-up cleanup and its supervision of services whose thread could not be
 * created. Each cleanup test runs in its own folder through the InFolder fixture, writes the files
 * an earlier run might leave, captures standard output while the cleanup runs, and checks both
 * which files are gone and the "STARTUP : Deleting ..." line printed for each. The last test swaps
 * in a thread launcher whose first launch of four named services fails. It then runs a whole
 * engine on a thread of its own and ends it by writing "qv.restart".
 */
#include "email/Quelvane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/LockFile.h"
#include "email/filter/BooleanArrays.h"
#include "email/filter/ModelFile.h"
#include "email/rt/ServiceThread.h"
#include "email/testing/InFolder.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace email {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using InFolder = testing::InFolder;

// Starts /bin/true and waits for it to end, so the id it returns names a process that is no longer
// alive; the cleanup must treat that process as the owner of a leftover temporary.
int deadProcessId() {
  auto pid = platform::startProgram("/bin/true", {});
  EXPECT_TRUE(pid);
  platform::waitProgram(*pid);
  return *pid;
}

// Runs startupCleanup with standard output captured and returns what it printed, so that a test
// can look for each "STARTUP :" line.
std::string cleanup() {
  ::testing::internal::CaptureStdout();
  startupCleanup();
  return ::testing::internal::GetCapturedStdout();
}

// A name ending in ".tmp" and digits, optionally followed by "." and more digits, yields the
// digits after ".tmp". No digits, a name that is only the suffix, trailing letters, a trailing
// dot, or the ten-digit "1234567890" yields none.
TEST(TemporaryOwner, NamesOfInterruptedWrites) {
  struct Case {
    const char* name;
    std::optional<int> pid;
  } cases[] = {
      {"mailrec.dat.tmp123", 123}, {"H42.eml.tmp7", 7},      {"mailrec.lock.tmp55.3", 55},
      {"notes.tmp", std::nullopt}, {".tmp12", std::nullopt}, {"a.tmp12x", std::nullopt},
      {"a.tmp12.", std::nullopt},  {"H1.eml", std::nullopt}, {"a.tmp1234567890", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temporaryOwner(c.name), c.pid) << c.name;
}

TEST_F(InFolder, StartUpDeletesALeftoverAddressBookMarker) {
  write("AddrRead");
  std::string out = cleanup();
  EXPECT_THAT(out, HasSubstr("STARTUP : Deleting AddrRead\n"));
  EXPECT_FALSE(platform::fileExists("AddrRead"));
}

TEST_F(InFolder, StartUpRemovesTemporariesOfProcessesThatAreGone) {
  // The temporaries of a process that has ended go, and so do those naming process 1, which is
  // alive but runs another program. This holds in the top folder, in MsgStore and in MsgStore/New.
  // Files of this test's own process stay, as do files with no numbered ".tmp" suffix.
  const std::string dead = std::to_string(deadProcessId());
  const std::string self = std::to_string(platform::currentProcessId());
  // Process 1 is alive but runs another program.
  const std::vector<std::string> gone = {"mailrec.dat.tmp" + dead, "mailrec.lock.tmp" + dead + ".3",
                                         "filter.cfg.tmp" + dead, "Quelvane.dat.tmp1", "MsgStore/H5.eml.tmp" + dead, "MsgStore/J6.eml.tmp1",
                                         "MsgStore/New/H9.eml.tmp" + dead};
  const std::vector<std::string> kept = {"mailrec.dat.tmp" + self, "MsgStore/J7.eml.tmp" + self, "MsgStore/H8.eml",
                                         "notes.tmp", "MsgStore/New/H10.eml.tmp" + self, "MsgStore/New/B11.eml"};
  for (const auto& name : gone) write(name, "cut");
  for (const auto& name : kept) write(name, "x");
  std::string out = cleanup();
  for (const auto& name : gone) {
    EXPECT_FALSE(platform::fileExists(name)) << name;
    // Each deleted file is reported with the path as it was written, its folder included.
    EXPECT_THAT(out, HasSubstr("STARTUP : Deleting " + name + "\n"));
  }
  for (const auto& name : kept) EXPECT_TRUE(platform::fileExists(name)) << name;
}

// A kill while the retrain saves the model or copies the store into the
// corpora leaves files that are no part of either.
TEST_F(InFolder, StartUpRemovesTheRetrainsUnfinishedWrites) {
  // The model is put at Quelvane.bao and the corpora under Retrain, so the leftovers looked for
  // are "Quelvane.bao.tmp" and "*.qvcopy" in Retrain/HAMM and Retrain/SPAM.
  write("Quelvane.cfg", "Arrays.Location=Quelvane.bao\nRetrainBAO.Location=Retrain\n");
  const std::vector<std::string> gone = {"Quelvane.bao.tmp", "Retrain/HAMM/H12.eml.qvcopy",
                                         "Retrain/SPAM/J13.eml.qvcopy", "Retrain/HAMM/hamm0001.qvcopy"};
  // These stay: "Quelvane.bao.tmp1" is not exactly the model's temporary, and a ".qvcopy" directly
  // in Retrain or in MsgStore lies outside HAMM and SPAM.
  const std::vector<std::string> kept = {"Quelvane.bao", "Retrain/HAMM/H12.eml", "Retrain/notes.qvcopy",
                                         "Retrain/SPAM/spam0001", "Quelvane.bao.tmp1", "MsgStore/H1.eml.qvcopy"};
  for (const auto& name : gone) write(name, "cut");
  for (const auto& name : kept) write(name, "x");
  // A folder named like an unfinished copy must stay, because only regular files are deleted.
  std::filesystem::create_directory("Retrain/SPAM/folder.qvcopy");
  QVConfig cfg(QVConfig::kEngineFiles);
  ::testing::internal::CaptureStdout();
  removeInterruptedWrites(cfg);
  std::string out = ::testing::internal::GetCapturedStdout();
  for (const auto& name : gone) {
    EXPECT_FALSE(platform::fileExists(name)) << name;
    EXPECT_THAT(out, HasSubstr("STARTUP : Deleting " + name + "\n"));
  }
  for (const auto& name : kept) EXPECT_TRUE(platform::fileExists(name)) << name;
  EXPECT_TRUE(platform::directoryExists("Retrain/SPAM/folder.qvcopy"));
}

TEST_F(InFolder, StartUpDeletesALockNobodyHoldsWhateverProcessItNames) {
  // The lock names a live process, yet nobody holds it, so it is deleted; whether the lock is held
  // decides, not the process it names.
  write("mailrec.lock", "1\n");  // process 1 is alive
  std::string out = cleanup();
  EXPECT_THAT(out, HasSubstr("STARTUP : Deleting MailRec LOCK flag\n"));
  EXPECT_FALSE(platform::fileExists("mailrec.lock"));
}

TEST_F(InFolder, StartUpLeavesALockAWriterHolds) {
  // This test process holds the lock, so its own id is the one printed as the holder.
  common::LockFile tool("mailrec.lock");
  ASSERT_TRUE(tool.tryLock());
  std::string out = cleanup();
  EXPECT_THAT(out, Not(HasSubstr("STARTUP : Deleting MailRec LOCK flag")));
  EXPECT_THAT(out, HasSubstr("STARTUP : MailRec LOCK held by process " + std::to_string(platform::currentProcessId()) +
                             ", left in place\n"));
  EXPECT_TRUE(platform::fileExists("mailrec.lock"));
  EXPECT_TRUE(tool.unlock());
}

// Threads named in failFirst get no thread at their first start, as when
// the system has none to give; every launch is counted by name.
class FlakyThreads {
 public:
  // Every thread that rt launches goes through this function. The count and the failure check sit
  // under m_ because the engine's threads launch while the test thread reads the counts. A refused
  // launch throws resource_unavailable_try_again, as std::thread does when the system has no
  // thread to give.
  explicit FlakyThreads(std::vector<std::string> failFirst) : failFirst_(std::move(failFirst)) {
    rt::setThreadLauncher([this](const std::string& name, std::function<void()> body) {
      {
        std::lock_guard<std::mutex> g(m_);
        int n = ++launches_[name];
        if (n == 1 && std::find(failFirst_.begin(), failFirst_.end(), name) != failFirst_.end())
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
      }
      std::thread(std::move(body)).detach();
    });
  }
  // Puts back the default launcher so that later tests create threads normally.
  ~FlakyThreads() { rt::setThreadLauncher(nullptr); }
  int launches(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    return launches_[name];
  }

 private:
  std::vector<std::string> failFirst_;
  std::mutex m_;
  std::map<std::string, int> launches_;
};

TEST_F(InFolder, ServicesWhoseThreadCouldNotBeCreatedAreStartedAgainByTheSupervisor) {
  // RetrainBAO.Time=00:00 means the retrain thread sets up no daily timer.
  write("Quelvane.cfg", "POP3.Enable=yes\nPOP3.Port=0\nArrays.Location=Quelvane.bao\nRetrainBAO.Time=00:00\n");
  write("Quelvane.dat", "Frequent.Words=alpha\n");
  write("filter.cfg", "");
  // A small model that finishes loading is saved at Arrays.Location, so that the engine can load
  // it at start.
  filter::BooleanArrays model = filter::BooleanArrays::forLoading();
  model.frequentWords = {"alpha"};
  model.numNoSpamEmails = 1;
  model.noSpamTotals = {1};
  model.numSpamEmails = 1;
  model.spamTotals = {1};
  model.numberOfFilesProcessed = 2;
  ASSERT_TRUE(model.finishLoad());
  filter::ModelFile::save(model, "Quelvane.bao");

  FlakyThreads threads({"POP3Proxy", "ReTrain BAO", "DropShelf", "MsgStore Thread"});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::atomic<bool> ended{false};
  // The constructor runs the start-up and loop returns once the engine is to end. Running both on
  // their own thread lets the test watch the launches meanwhile.
  std::thread engineThread([&] {
    Quelvane engine("");
    engine.loop();
    ended = true;
  });
  auto startedTwice = [&] {
    for (const char* n : {"POP3Proxy", "ReTrain BAO", "DropShelf", "MsgStore Thread"})
      if (threads.launches(n) < 2) return false;
    return true;
  };
  // Polls every 100 ms, up to 300 times (about 30 s), until each of the four services has been
  // launched at least twice.
  for (int i = 0; i < 300 && !startedTwice(); ++i) std::this_thread::sleep_for(100ms);
  bool retried = startedTwice();
  // The engine is ended whether or not the retries happened, so the join below cannot hang when
  // the test fails.
  write("qv.restart");  // the engine ends
  engineThread.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(retried) << log << err;
  EXPECT_TRUE(ended);
  // Each refused start is reported on standard error as the quoted thread name followed by "not
  // started".
  for (const char* n : {"POP3Proxy", "ReTrain BAO", "DropShelf", "MsgStore Thread"})
    EXPECT_NE(err.find(std::string("\"") + n + "\" not started"), std::string::npos) << n << "\n" << err;
  EXPECT_NE(log.find("POP3Proxy is online"), std::string::npos) << log;
  EXPECT_NE(log.find(" : Quelvane offline"), std::string::npos) << log;
}

}  // namespace
}  // namespace email
