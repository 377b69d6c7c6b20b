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

// installation lays out an installation with a one-word model and the
// settings of a retrain on request only.
void installation(TempDir& dir) {
  fs::copy_file(QV_ENGINE_PATH, dir.file("Quelvane"));
  fs::copy_file(QV_QVEXT_PATH, dir.file("libqvext.so"));
  dir.write("Quelvane.cfg",
            "[System]\nPOP3.Enable=no\nIMAP.Frequency=0\nHOTMAIL.Frequency=0\nAddrBook.Frequency=0\n"
            "Arrays.Location=Quelvane.bao\nRetrainBAO.Location=Retrain\nRetrainBAO.Time=00:00\n"
            "User.TimeZone=CST\nMax.Messages=1500\nMax.Tokens=100\nWordCount.Threshhold=0\nIgnore.Words=\n"
            "NSPSS=0.0\nYSPSS=0.0\nPlay.Sound=no\nRetrain.Remind=no\n");
  dir.write("Quelvane.dat", "[Words]\nFrequent.Words=seedword\n");
  dir.write("filter.cfg", "[Filter]\nFriends.List=\nBlock.List=\nMailing.Lists=\nSpam.Words=\n");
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

// RetrainRun: how the engine ended, and what it wrote.
struct RetrainRun {
  bool done = false;
  int status = -1;
  std::string log;
  std::string err;
};

// retrainOnRequest starts the engine in dir, asks for a retrain and waits
// for the engine to end.
RetrainRun retrainOnRequest(TempDir& dir) {
  RetrainRun run;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto pid = platform::startProgram("/usr/bin/env",
                                    {"-C", dir.str(), dir.file("Quelvane"), std::string(common::kLaunchToken)});
  if (!pid) {
    run.err = ::testing::internal::GetCapturedStderr();
    run.log = ::testing::internal::GetCapturedStdout();
    return run;
  }
  auto ended = std::make_shared<std::promise<int>>();
  auto status = ended->get_future();
  std::thread([ended, p = *pid] { ended->set_value(platform::waitProgram(p)); }).detach();
  // The flag is written once start-up (which deletes a leftover flag) has
  // made the retrain folder; the retrain thread looks every 10 s.
  for (int i = 0; i < 600 && !dir.exists("Retrain"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  dir.write("qv.retrain", "");
  run.done = status.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  if (!run.done) {
    dir.write("qv.restart", "");  // ends an engine that never retrained
    status.wait_for(std::chrono::seconds(30));
  }
  run.err = ::testing::internal::GetCapturedStderr();
  run.log = ::testing::internal::GetCapturedStdout();
  if (run.done) run.status = status.get();
  return run;
}

TEST(EngineRetrain, RetrainOnRequestEndsTheEngineWithTheNewModel) {
  TempDir dir;
  installation(dir);
  // As the engine stores them: every copy with its X-JunkStats line, junk
  // that came through the proxy (and was dragged from the mail program) with
  // the tag on its subject.
  const std::string kept = message("kept", "quarterly report", "X-JunkStats: 0.0 / 1.0\r\n");
  const std::string junk = message("junk", "SPAM: cheap pills", "X-JunkStats: 0.9 / 0.1\r\n");
  dir.write("MsgStore/H100.eml", kept);
  dir.write("MsgStore/New/H0123456789abcdef0123456789abcdef.eml", message("good", "meeting agenda"));
  dir.write("MsgStore/New/Jfedcba9876543210fedcba9876543210.eml", junk);

  RetrainRun run = retrainOnRequest(dir);
  const std::string& log = run.log;
  ASSERT_TRUE(run.done) << log << run.err;
  EXPECT_EQ(run.status, 0) << log << run.err;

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

// Copies the proxy filed are the servers' replies, and a good message may
// carry a "SPAM: " subject and an X-JunkStats line of its own: the retrain
// learns the messages as they arrived, and the files stay as they are.
TEST(EngineRetrain, RetrainLearnsProxyCopiesAsTheMessagesThatArrived) {
  TempDir dir;
  installation(dir);
  auto reply = [](const std::string& status, const std::string& id, const std::string& subject,
                  const std::string& more, const std::string& body) {
    std::string text = message(id, subject, more);
    text.replace(text.find("\r\n\r\n") + 4, std::string::npos, body);
    return status + "\r\n" + text + ".\r\n";
  };
  const std::string junk1 = reply("+OK 490 octets", "j1", "SPAM: cheap pills", "X-JunkStats: 0.9 / 0.1\r\n",
                                  "..hidden offer inside\r\n");
  const std::string junk2 = reply("+OK 512 octets", "j2", "SPAM: cheap watches", "X-JunkStats: 0.8 / 0.05\r\n",
                                  "Buy watches now\r\n");
  const std::string report = reply("+OK 733 octets", "r1", "SPAM: abuse report",
                                    "X-JunkStats: forwarded\r\nX-JunkStats: 0.0 / 3.0\r\n", "See the report.\r\n");
  dir.write("MsgStore/J200.eml", junk1);
  dir.write("MsgStore/J201.eml", junk2);
  dir.write("MsgStore/H300.eml", report);

  RetrainRun run = retrainOnRequest(dir);
  ASSERT_TRUE(run.done) << run.log << run.err;
  EXPECT_EQ(run.status, 0) << run.log << run.err;
  ASSERT_NE(run.log.find("... new BAO done\n"), std::string::npos) << run.log << run.err;

  filter::BooleanArrays next = filter::ModelFile::load(dir.file("Quelvane.bao"));
  EXPECT_EQ(next.numNoSpamEmails, 2);  // the seeded sample and the report
  EXPECT_EQ(next.numSpamEmails, 3);
  // No message holds "octets": it is the servers' status line.
  EXPECT_EQ(wordCount(next, "octets", true), -1);
  EXPECT_EQ(wordCount(next, "OK", true), -1);
  EXPECT_EQ(dir.read("Quelvane.dat").find("octets"), std::string::npos);
  EXPECT_EQ(wordCount(next, "hidden", true), 1);
  EXPECT_EQ(wordCount(next, "watches", true), 1);
  // The report's own subject and line are its words; the tags on junk are not.
  EXPECT_EQ(wordCount(next, "abuse", false), 1);
  EXPECT_EQ(wordCount(next, "forwarded", false), 1);
  EXPECT_EQ(wordCount(next, "SPAM", false), 1);
  EXPECT_EQ(wordCount(next, "SPAM", true), 0);
  EXPECT_EQ(wordCount(next, "JunkStats", false), 1);
  EXPECT_EQ(wordCount(next, "JunkStats", true), 0);
  EXPECT_EQ(dir.read("MsgStore/J200.eml"), junk1);
  EXPECT_EQ(dir.read("MsgStore/H300.eml"), report);
}

}  // namespace
}  // namespace email
