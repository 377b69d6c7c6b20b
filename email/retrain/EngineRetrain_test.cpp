// The engine program retrains on request: started in a temporary installation
// folder with a model, a store and a drop folder, it sees "qv.retrain", files
// the drops, rebuilds the corpora, writes a new vocabulary and model and ends
// with status 0; the model it leaves holds the dropped messages, and none of
// the marks the engine put on its stored copies.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "common/LaunchToken.h"
#include "common/testing/TempDir.h"
#include "email/filter/BooleanArrays.h"
#include "email/filter/ModelFile.h"
#include "platform/Process.h"

namespace email {
namespace {

using common::testing::TempDir;
namespace fs = std::filesystem;

std::string message(const std::string& id, const std::string& subject, const std::string& more = "") {
  return "From: sender@example.org\r\nTo: user@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         "@example.org>\r\nDate: Sat, 12 Dec 2026 10:00:00 -0600\r\n" + more + "\r\nHello, this is the body.\r\n";
}

int wordCount(const filter::BooleanArrays& m, const std::string& word, bool junk) {
  for (size_t i = 0; i < m.frequentWords.size(); ++i)
    if (m.frequentWords[i] == word) return m.count(static_cast<int32_t>(i), junk);
  return -1;
}

TEST(EngineRetrain, RetrainOnRequestEndsTheEngineWithTheNewModel) {
  TempDir dir;
  fs::copy_file(QV_ENGINE_PATH, dir.file("Quelvane"));
  fs::copy_file(QV_QVEXT_PATH, dir.file("libqvext.so"));
  dir.write("Quelvane.cfg",
            "[System]\nPOP3.Enable=no\nIMAP.Frequency=0\nHOTMAIL.Frequency=0\nAddrBook.Frequency=0\n"
            "Arrays.Location=Quelvane.bao\nRetrainBAO.Location=Retrain\nRetrainBAO.Time=00:00\n"
            "User.TimeZone=CST\nMax.Messages=1500\nMax.Tokens=100\nWordCount.Threshhold=0\nIgnore.Words=\n"
            "NSPSS=0.0\nYSPSS=0.0\nPlay.Sound=no\nRetrain.Remind=no\n");
  dir.write("Quelvane.dat", "[Words]\nFrequent.Words=seedword\n");
  dir.write("filter.cfg", "[Filter]\nFriends.List=\nBlock.List=\nMailing.Lists=\nSpam.Words=\n");
  {
    auto m = filter::BooleanArrays::forLoading();
    m.frequentWords = {"seedword"};
    m.numNoSpamEmails = 1;
    m.noSpamTotals = {1};
    m.numSpamEmails = 1;
    m.spamTotals = {1};
    m.numberOfFilesProcessed = 2;
    m.sortedGood = std::vector<int32_t>{0};
    m.sortedJunk = std::vector<int32_t>{0};
    filter::ModelFile::save(m, dir.file("Quelvane.bao"));
  }
  // As the engine stores them: every copy with its X-JunkStats line, junk
  // that came through the proxy (and was dragged from the mail program) with
  // the tag on its subject.
  const std::string kept = message("kept", "quarterly report", "X-JunkStats: 0.0 / 1.0\r\n");
  const std::string junk = message("junk", "SPAM: cheap pills", "X-JunkStats: 0.9 / 0.1\r\n");
  dir.write("MsgStore/H100.eml", kept);
  dir.write("MsgStore/New/H0123456789abcdef0123456789abcdef.eml", message("good", "meeting agenda"));
  dir.write("MsgStore/New/Jfedcba9876543210fedcba9876543210.eml", junk);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto pid = platform::startProgram("/usr/bin/env",
                                    {"-C", dir.str(), dir.file("Quelvane"), std::string(common::kLaunchToken)});
  ASSERT_TRUE(pid);
  auto ended = std::make_shared<std::promise<int>>();
  auto status = ended->get_future();
  std::thread([ended, p = *pid] { ended->set_value(platform::waitProgram(p)); }).detach();
  // The flag is written once start-up (which deletes a leftover flag) has
  // made the retrain folder; the retrain thread looks every 10 s.
  for (int i = 0; i < 600 && !dir.exists("Retrain"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  dir.write("qv.retrain", "");
  bool done = status.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  if (!done) {
    dir.write("qv.restart", "");  // ends an engine that never retrained
    status.wait_for(std::chrono::seconds(30));
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << log << err;
  EXPECT_EQ(status.get(), 0) << log << err;

  size_t at = 0;
  for (const char* line : {"ReTrain BAO : online", "Beginning ReTrain process", "Getting data from DropShelf activity",
                           "Got DropShelf data", "Start WordCount...", "...End WordCount", "Start new BAO ...",
                           "Tot Size: 3", "Spam...", "Tot Size: 2", "Saving to Disk.. ", "... new BAO done",
                           "ReTrain process complete"}) {
    size_t found = log.find(std::string(line) + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    at = found;
  }
  EXPECT_TRUE(dir.names("MsgStore/New").empty());

  filter::BooleanArrays next = filter::ModelFile::load(dir.file("Quelvane.bao"));
  EXPECT_EQ(next.numNoSpamEmails, 3);  // the seeded sample, the stored message, the good drop
  EXPECT_EQ(next.numSpamEmails, 2);
  EXPECT_EQ(wordCount(next, "meeting", false), 1);
  EXPECT_EQ(wordCount(next, "pills", true), 1);
  EXPECT_EQ(wordCount(next, "quarterly", false), 1);
  // The engine's marks are no words of the mail; the stored files keep them.
  for (const char* mark : {"JunkStats", "SPAM"}) {
    EXPECT_EQ(wordCount(next, mark, true), -1) << mark;
    EXPECT_EQ(dir.read("Quelvane.dat").find(mark), std::string::npos) << mark;
  }
  EXPECT_EQ(dir.read("MsgStore/H100.eml"), kept);
}

}  // namespace
}  // namespace email
