/*
 * Tests for the engine's helper threads: the stored-message count and retrain reminder of
 * DropShelf, the stuck-client detector, the exception line and PlaySound giving up. The DropShelf
 * and PlaySound tests work on files written in the InFolder fixture's folder. A FakeSleeper
 * records every wait so that the waits can be checked, and captured standard output or error holds
 * the printed lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "email/DropShelf.h"
#include "email/ExceptionDisplay.h"
#include "email/IMAP_WatchDog.h"
#include "email/PlaySound.h"
#include "email/rt/testing/FakeSleeper.h"
#include "email/testing/InFolder.h"
#include "platform/Files.h"

namespace email {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using InFolder = testing::InFolder;

TEST_F(InFolder, CountStoredCountsHAndJMessagesOnly) {
  // The folder does not exist yet, so the count is -1.
  EXPECT_EQ(DropShelf::countStored(), -1);
  fs::create_directories("MsgStore/New");
  for (const char* n : {"MsgStore/H1.eml", "MsgStore/J2.eml", "MsgStore/Habceml", "MsgStore/h3.eml",
                        "MsgStore/H4.EML", "MsgStore/notes.txt", "MsgStore/New/H5.eml", "MsgStore/Jeml"})
    write(n);
  // Four names count: H1.eml, J2.eml, Habceml and Jeml. h3.eml and H4.EML fail the case-sensitive
  // letter or suffix, notes.txt fails both, and New/H5.eml sits in a subfolder.
  EXPECT_EQ(DropShelf::countStored(), 4);
}

TEST_F(InFolder, ReminderStartsTheRetrainToolAfterMoreThanTwentyNewMessages) {
  rt::testing::FakeSleeper clock;
  write("Quelvane.cfg", "Retrain.Remind=yes\n");
  // A stand-in for the retrain tool that records how it was called.
  std::string tool = dir_.file("fake_retrain");
  write("fake_retrain", "#!/bin/sh\necho \"$#\" >> \"" + dir_.file("calls") + "\"\n");
  // The script must be executable to be started.
  fs::permissions(tool, fs::perms::owner_all);
  ::testing::internal::CaptureStdout();
  auto cfg = std::make_shared<QVConfig>("Quelvane.cfg");
  cfg->stopped = false;  // answer getters as a running configuration does
  fs::create_directories("MsgStore");
  DropShelf ds(cfg, tool);
  ds.setNumEmails(DropShelf::countStored());
  for (int i = 0; i < 20; ++i) write("MsgStore/H" + std::to_string(i) + ".eml");
  // 20 new messages after a count of 0 fail 20 > 0 + 20, so no reminder yet.
  EXPECT_FALSE(ds.cycle());
  write("MsgStore/J99.eml");
  // The 21st passes; the count becomes 21 and the next cycle needs more than 41.
  EXPECT_TRUE(ds.cycle());
  EXPECT_EQ(ds.numEmails(), 21);
  EXPECT_FALSE(ds.cycle());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Starting DropShelf : 21\nDropShelf Finished\n"), std::string::npos);
  // The tool ran once, with no arguments.
  EXPECT_EQ(platform::readFile("calls").value_or(""), "0\n");
  // Each of the three cycles waits 180 s.
  EXPECT_EQ(clock.elapsedMs(), 3 * 180000);
}

TEST_F(InFolder, ReminderWaitsWhileRemindersAreOffAndAMissingToolIsIgnored) {
  rt::testing::FakeSleeper clock;
  write("Quelvane.cfg", "Retrain.Remind=no\n");
  ::testing::internal::CaptureStdout();
  auto cfg = std::make_shared<QVConfig>("Quelvane.cfg");
  cfg->stopped = false;
  fs::create_directories("MsgStore");
  DropShelf ds(cfg, dir_.file("no_such_program"));
  ds.setNumEmails(0);
  for (int i = 0; i < 50; ++i) write("MsgStore/H" + std::to_string(i) + ".eml");
  // 50 new messages are not enough while Retrain.Remind is no, and the count stays 0.
  EXPECT_FALSE(ds.cycle());
  EXPECT_EQ(ds.numEmails(), 0);
  write("Quelvane.cfg", "Retrain.Remind=yes\n");
  auto cfg2 = std::make_shared<QVConfig>("Quelvane.cfg");
  cfg2->stopped = false;
  DropShelf ds2(cfg2, dir_.file("no_such_program"));
  ds2.setNumEmails(0);
  // A program that cannot be started is ignored: the reminder still counts and prints both lines.
  EXPECT_TRUE(ds2.cycle());
  EXPECT_EQ(ds2.numEmails(), 50);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Starting DropShelf : 50\nDropShelf Finished\n"), std::string::npos);
}

// A client that can be told to make progress or to hang.
class FakeClient : public WatchedClient {
 public:
  bool watchedAlive() const override { return alive; }
  void watchedStop() override {
    stopped = true;
    ++interrupts;
  }
  std::atomic<bool>& loopCountReset() override { return flag; }
  std::atomic<bool> alive{true}, stopped{false}, flag{false};
  std::atomic<int> interrupts{0};
};

TEST(IMAP_WatchDog, StopsAStuckClientTwiceThenEnds) {
  rt::testing::FakeSleeper clock;
  auto client = std::make_shared<FakeClient>();
  // The client never lowers the flag again, because watchedStop leaves it raised.
  client->flag = true;  // no polling pass has finished yet
  ::testing::internal::CaptureStdout();
  auto dog = std::make_shared<IMAP_WatchDog>(1, client);
  dog->start();
  ASSERT_TRUE(dog->waitEnded(10s));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "IMAP_WatchDog started\n"
            "IMAP thread may be stuck, STOPping IMAP thread...\n"
            "IMAP thread still stuck, DESTROYING IMAP thread...\n"
            "IMAP_WatchDog terminated\n");
  EXPECT_EQ(client->interrupts, 2);
  EXPECT_TRUE(client->stopped);
  // 3F + 7F to the first warning, 3F + 7F to the second, with F = 1 s.
  EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{3000, 7000, 3000, 7000}));
}

TEST(IMAP_WatchDog, LeavesAClientThatMakesProgressAlone) {
  rt::testing::FakeSleeper clock;
  auto client = std::make_shared<FakeClient>();
  auto dog = std::make_shared<IMAP_WatchDog>(60, client);
  int cycles = 0;
  // The client finishes a polling pass during every wait; after ten cycles
  // the supervisor stops the detector.
  clock.onSleep([&](int64_t) {
    // The client lowers the flag in every wait, so the detector only raises it again and never
    // reaches its second wait.
    client->flag = false;
    if (++cycles == 10) dog->stopThread();
  });
  ::testing::internal::CaptureStdout();
  dog->start();
  ASSERT_TRUE(dog->waitEnded(10s));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "IMAP_WatchDog started\nIMAP_WatchDog terminated\n");
  EXPECT_EQ(client->interrupts, 0);
  // Frequency 60 makes the first wait 120 × 1500 ms.
  EXPECT_EQ(clock.sleeps().front(), 180000);
}

TEST(IMAP_WatchDog, WaitsDoNotOverflowForLargeFrequencies) {
  IMAP_WatchDog dog(400000, std::make_shared<FakeClient>());
  EXPECT_EQ(dog.firstWaitMs(), int64_t(400000) * 3000);
  // 400000 × 7000 is 2,800,000,000, beyond a 32-bit int.
  EXPECT_EQ(dog.secondWaitMs(), int64_t(400000) * 7000);
}

TEST(ExceptionDisplay, PrintsOneLineWithKindAndMessage) {
  ::testing::internal::CaptureStderr();
  ExceptionDisplay::printException(std::runtime_error("boom"));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The type name is demangled from its mangled form.
  EXPECT_EQ(err, "ExceptionDisplay: std::runtime_error: boom\n");
}

TEST_F(InFolder, PlaySoundWithoutAFileGivesUpAfterAFewAttempts) {
  ::testing::internal::CaptureStderr();
  auto p = PlaySound::play("notify.wav");
  ASSERT_TRUE(p->waitEnded(10s));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("PlaySound : ", 0), 0u);
  // The sound file is missing, and only one line is printed.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace email
