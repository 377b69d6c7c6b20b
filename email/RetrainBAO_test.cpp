/*
 * Tests RetrainBAO against real settings files in a temporary folder. The helpers build the
 * fixtures: knownModel makes a loaded model with chosen words and counts, and Installation writes
 * three settings files, which QVConfig reads as one comma-joined list. The tests cover seeding the
 * HAMM and SPAM corpora from a model, the thread's poll, retrain and stop cycle, abandoned
 * retrains, and the delay handed to the daily timer. A FakeSleeper records the thread's sleeps,
 * and tests wait on its elapsed milliseconds. A test that injects a wall clock through
 * retrain::setWallClock clears it with an empty function at its end so later tests see real time.
 */
#include "email/RetrainBAO.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/testing/TempDir.h"
#include "email/WordCount.h"
#include "email/filter/BooleanArrays.h"
#include "email/filter/ModelFile.h"
#include "email/filter/QvextBridge.h"
#include "email/msgmgr/qv/MailRec.h"
#include "email/retrain/DailyTimer.h"
#include "email/rt/testing/FakeSleeper.h"

namespace email {
namespace {

using common::testing::TempDir;

// Each is thirty-two hex digits, the form of a message hash. The drop test names its files in
// MsgStore/New after them and puts the same values in the drop records, which ties each record to
// its file.
const std::string kGoodMd5 = "0123456789abcdef0123456789abcdef";
const std::string kJunkMd5 = "fedcba9876543210fedcba9876543210";

// A loaded model with a known vocabulary and counts.
std::shared_ptr<filter::BooleanArrays> knownModel(std::vector<std::string> words, int32_t good,
                                                  std::vector<int32_t> goodCounts, int32_t junk,
                                                  std::vector<int32_t> junkCounts) {
  // The vocabulary and the per-word totals are set straight on a model made for loading.
  // finishLoad must then accept them, or the test fails.
  auto m = std::make_shared<filter::BooleanArrays>(filter::BooleanArrays::forLoading());
  m->frequentWords = std::move(words);
  m->numNoSpamEmails = good;
  m->noSpamTotals = std::move(goodCounts);
  m->numSpamEmails = junk;
  m->spamTotals = std::move(junkCounts);
  // The processed count is the sum of both classes: for example, 3 good and 2 junk give 5.
  m->numberOfFilesProcessed = good + junk;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_TRUE(m->finishLoad());
  return m;
}

// A temporary installation folder with its settings files; the retrain
// folder and the model file sit inside it.
struct Installation {
  // Every file below is written inside this folder.
  TempDir dir;
  // Built from the three settings files joined with commas, in the order main settings,
  // vocabulary, filter lists.
  std::shared_ptr<QVConfig> cfg;

  explicit Installation(const std::string& extra = "", const std::string& time = "00:00",
                        const std::string& zone = "CST") {
    // The retrain folder and the model file both sit inside the temporary folder. A threshold of 0
    // and a cap of 1500 messages are set, and any extra settings are appended last.
    dir.write("Quelvane.cfg", "[System]\nRetrainBAO.Location=" + dir.file("Retrain") + "\nArrays.Location=" +
                                  dir.file("Quelvane.bao") + "\nRetrainBAO.Time=" + time + "\nUser.TimeZone=" + zone + "\n" +
                                  "WordCount.Threshhold=0\nMax.Messages=1500\n" + extra);
    // The vocabulary starts empty, so any words seen later come from the model or from a retrain.
    dir.write("Quelvane.dat", "[Words]\nFrequent.Words=\n");
    dir.write("filter.cfg", "[Filter]\n");
    // MsgStore/New is the folder the retrain takes drops from.
    dir.mkdir("MsgStore/New");
    cfg = std::make_shared<QVConfig>(dir.file("Quelvane.cfg") + "," + dir.file("Quelvane.dat") + "," +
                                     dir.file("filter.cfg"));
    // Any API that an earlier test injected is cleared, and the bridge loads the library at the
    // path given by the build macro.
    filter::QvextBridge::setApiForTesting(nullptr);
    filter::QvextBridge::setLibraryPath(QV_FAKE_QVEXT_PATH);
  }
};

// Builds a message with CRLF line ends, a fixed sender and date, and a Message-ID made from id.
// Only the subject varies, so the words a count sees are the subject's words plus "Hello".
std::string message(const std::string& id, const std::string& subject) {
  return "From: sender@example.org\r\nTo: user@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
         "@example.org>\r\nDate: Sat, 12 Dec 2026 10:00:00 -0600\r\n\r\nHello.\r\n";
}

// expectInOrder: every line occurs in the log, each after the one before.
void expectInOrder(const std::string& log, const std::vector<std::string>& lines) {
  // at holds the position from which the next line is searched, so each line must occur at or
  // after the previous match.
  size_t at = 0;
  for (const auto& l : lines) {
    // The newline is appended so that a line only matches where a log line ends.
    size_t found = log.find(l + "\n", at);
    // The whole log is printed on failure. Because this is an ASSERT in a void helper, it returns
    // from the helper only, not from the calling test.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << l << "\n--- log:\n" << log;
    // The search resumes at the matched line's newline.
    at = found + l.size();
  }
}

// The expected files fit dealing each word to the samples in turn, carrying on from where the
// previous word stopped. alpha (3) goes to samples 1, 2 and 3; bravo (1) goes to sample 1; charlie
// (2) goes to samples 2 and 3. A sample's words are separated and ended by a space.
TEST(RetrainBAO, SeedsEmptyCorporaByteForByte) {
  Installation inst;
  // A junk count of 0 means no spam sample is written.
  auto model = knownModel({"alpha", "bravo", "charlie"}, 3, {3, 1, 2}, 0, {0, 0, 0});
  RetrainBAO bao(model, inst.cfg, inst.dir.str());
  bao.dumpBAOHamm();
  bao.dumpBAOSpam();
  EXPECT_EQ(inst.dir.names("Retrain/HAMM"), (std::vector<std::string>{"hamm0001", "hamm0002", "hamm0003"}));
  EXPECT_EQ(inst.dir.read("Retrain/HAMM/hamm0001"), "alpha bravo ");
  EXPECT_EQ(inst.dir.read("Retrain/HAMM/hamm0002"), "alpha charlie ");
  EXPECT_EQ(inst.dir.read("Retrain/HAMM/hamm0003"), "alpha charlie ");
  EXPECT_TRUE(inst.dir.names("Retrain/SPAM").empty());
}

// Samples read back with the model's own vocabulary give the model's counts.
TEST(RetrainBAO, SeededSamplesReadBackToTheModelsCounts) {
  Installation inst;
  // Traced for spam with the same dealing: alpha (1) goes to sample 1, bravo (2) to samples 2 and
  // 1, charlie none, and delta (1) to sample 2. That gives the two files below.
  auto model = knownModel({"alpha", "bravo", "charlie", "delta"}, 3, {3, 1, 2, 0}, 2, {1, 2, 0, 1});
  RetrainBAO bao(model, inst.cfg, inst.dir.str());
  bao.dumpBAOHamm();
  bao.dumpBAOSpam();
  EXPECT_EQ(inst.dir.read("Retrain/SPAM/spam0001"), "alpha bravo ");
  EXPECT_EQ(inst.dir.read("Retrain/SPAM/spam0002"), "bravo delta ");
  // The vocabulary is set to the model's four words, in the same order, so the reading model
  // counts the same words.
  inst.dir.write("Quelvane.dat", "[Words]\nFrequent.Words=alpha,bravo,charlie,delta\n");
  // A second model made from the same settings files reads the seeded HAMM and SPAM folders.
  filter::BooleanArrays back(
      "/HAMM", "/SPAM",
      inst.dir.file("Quelvane.cfg") + "," + inst.dir.file("Quelvane.dat") + "," + inst.dir.file("filter.cfg"));
  ::testing::internal::CaptureStdout();
  // The reading functions print progress, so that output is captured and dropped.
  back.getNoSpamArrays();
  back.getSpamArrays();
  ::testing::internal::GetCapturedStdout();
  // A round trip: the seeded samples must give back exactly the counts they were made from.
  EXPECT_EQ(back.numNoSpamEmails, model->numNoSpamEmails);
  EXPECT_EQ(back.numSpamEmails, model->numSpamEmails);
  EXPECT_EQ(back.noSpamTotals, model->noSpamTotals);
  EXPECT_EQ(back.spamTotals, model->spamTotals);
}

// With no RetrainBAO.Location setting, the data folder is QV-UnKnown under the given installation
// folder, and the constructor creates it. No model is needed for this.
TEST(RetrainBAO, MissingLocationUsesItsFolderName) {
  TempDir dir;
  dir.write("Quelvane.cfg", "[System]\n");
  auto cfg = std::make_shared<QVConfig>(dir.file("Quelvane.cfg"));
  ::testing::internal::CaptureStdout();
  RetrainBAO bao(nullptr, cfg, dir.str());
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(bao.dataDir(), dir.file("QV-UnKnown"));
  EXPECT_TRUE(dir.exists("QV-UnKnown"));
}

// A second request while dt is already set prints nothing, so the output holds exactly one line.
TEST(RetrainBAO, TimerRequestsAreNotCounted) {
  Installation inst;
  RetrainBAO bao(nullptr, inst.cfg, inst.dir.str());
  ::testing::internal::CaptureStdout();
  bao.dumpTrigger();
  bao.dumpTrigger();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Setting dt = true\n");
  EXPECT_TRUE(bao.dt);
}

// A timer starts only for an hours:minutes value. 24:00 is accepted. A missing value or a value in
// another form gets the one log line and no timer.
TEST(RetrainBAO, DailyTimerOnlyForAUsableTime) {
  struct Case {
    const char* setting;
    bool timer;
  } cases[] = {{"RetrainBAO.Time=02:00\n", true}, {"RetrainBAO.Time=24:00\n", true}, {"", false},
               {"RetrainBAO.Time=2 o'clock\n", false}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("Quelvane.cfg", std::string("[System]\nRetrainBAO.Location=") + dir.file("Retrain") + "\n" + c.setting);
    auto cfg = std::make_shared<QVConfig>(dir.file("Quelvane.cfg"));
    ::testing::internal::CaptureStdout();
    auto bao = std::make_shared<RetrainBAO>(nullptr, cfg, dir.str());
    bool started = bao->setUpTimer();
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(started, c.timer) << c.setting;
    // The refusal line appears exactly when no timer started.
    EXPECT_EQ(log.find("is not hours:minutes; no daily retrain") != std::string::npos, !c.timer) << log;
  }
}

// With no retrain requested, the thread seeds its corpora, goes online and polls until stopped.
// elapsedMs advances with the FakeSleeper's recorded sleeps, and 60000 ms allows a few polls.
TEST(RetrainBAO, OnlineUntilStopped) {
  rt::testing::FakeSleeper clock;
  Installation inst;
  auto model = knownModel({"alpha"}, 1, {1}, 1, {1});
  auto bao = std::make_shared<RetrainBAO>(model, inst.cfg, inst.dir.str());
  ::testing::internal::CaptureStdout();
  bao->start();
  while (clock.elapsedMs() < 60000) std::this_thread::yield();  // a few polls
  bao->stopThread();
  // The wait is bounded in real time, so a thread that never ends fails the test instead of
  // hanging it.
  ASSERT_TRUE(bao->waitEnded(std::chrono::seconds(20)));
  std::string log = ::testing::internal::GetCapturedStdout();
  expectInOrder(log, {"ReTrain BAO : online"});
  // Stopped in its poll (interrupted) or between two polls (the flag seen first).
  bool interrupted = log.find("ReTrain BAO interrupted : Terminating....\n") != std::string::npos;
  bool seen = log.find("ReTrain BAO stopped : Terminating....\n") != std::string::npos;
  // Exactly one of the two ways of ending must be logged.
  EXPECT_NE(interrupted, seen) << log;
  EXPECT_EQ(log.find("Beginning ReTrain process"), std::string::npos);
  // The first poll sleeps 5000 ms.
  EXPECT_EQ(clock.sleeps().at(0), 5000);
  // The restart flag stays false without a retrain.
  EXPECT_FALSE(inst.cfg->restart);
  // The seeding at start wrote the model's single good sample.
  EXPECT_EQ(inst.dir.read("Retrain/HAMM/hamm0001"), "alpha ");
}

// The whole retrain on request: drops filed, corpora rebuilt, a new
// vocabulary and model written, the engine asked to restart.
TEST(RetrainBAO, RetrainOnRequestBuildsAndSavesTheNewModel) {
  rt::testing::FakeSleeper clock;
  Installation inst;
  // The seed model has 2 good samples and 1 junk sample. seedword is only in good samples;
  // commonword is in one of each.
  auto model = knownModel({"seedword", "commonword"}, 2, {2, 1}, 1, {0, 1});
  // This file sits in the message store and has no record in the record file.
  inst.dir.write("MsgStore/H100.eml", message("kept", "quarterly report"));
  inst.dir.write("MsgStore/New/H" + kGoodMd5 + ".eml", message("good", "meeting agenda"));
  inst.dir.write("MsgStore/New/J" + kJunkMd5 + ".eml", message("junk", "cheap pills"));
  {
    // The records are saved while holding the lock on the record file, as the retrain reads them.
    msgmgr::qv::MailRec mr(inst.dir.str());
    ASSERT_TRUE(mr.lockDatFile());
    // One drop record per class: type H or J, the hash that names the file in New, and no QVHash
    // yet.
    for (const auto& [type, md5] : {std::pair{"H", kGoodMd5}, std::pair{"J", kJunkMd5}}) {
      msgmgr::qv::MailRec::Record r;
      r.MsgType = type;
      r.MD5Hash = md5;
      r.QVHash = "";
      r.Subject = "dropped";
      mr.rec.push_back(r);
    }
    ASSERT_TRUE(mr.saveAllRecords());
    mr.unlockDatFile();
  }
  // With the request set before start, the thread retrains on its first pass.
  inst.cfg->retrain = true;
  auto bao = std::make_shared<RetrainBAO>(model, inst.cfg, inst.dir.str());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  bao->start();
  // A full retrain is allowed 60 real seconds.
  ASSERT_TRUE(bao->waitEnded(std::chrono::seconds(60)));
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string log = ::testing::internal::GetCapturedStdout();
  // The expected totals fit the sources: 4 good samples are the 2 seeded, the stored H100 and the
  // good drop, and 2 junk samples are the 1 seeded plus the junk drop.
  expectInOrder(log, {"ReTrain BAO : online", "Beginning ReTrain process", "Getting data from DropShelf activity",
                      "Got DropShelf data", "Start WordCount...", "...End WordCount", "Start new BAO ...",
                      "Tot Size: 4", "", "Spam...", "Tot Size: 2", "", "Saving to Disk.. ", "... new BAO done",
                      "ReTrain process complete", "ReTrain BAO stopped : Terminating...."});
  // A position of 0 means stderr begins with this line.
  EXPECT_EQ(err.find("HAMM: deleted 0"), 0u) << err;
  // A finished retrain asks the engine to restart.
  EXPECT_TRUE(inst.cfg->restart);
  // Every drop has been moved out of New.
  EXPECT_TRUE(inst.dir.names("MsgStore/New").empty());

  // The next start loads the new model; its counts include the drops.
  filter::BooleanArrays next = filter::ModelFile::load(inst.dir.file("Quelvane.bao"));
  EXPECT_EQ(next.numNoSpamEmails, 4);
  EXPECT_EQ(next.numSpamEmails, 2);
  // This returns -1 for a word that is not in the vocabulary, so a lost word fails the comparison
  // instead of reading a wrong slot.
  auto countOf = [&](const std::string& word, bool junk) {
    for (size_t i = 0; i < next.frequentWords.size(); ++i)
      if (next.frequentWords[i] == word) return next.count(static_cast<int32_t>(i), junk);
    return -1;
  };
  EXPECT_EQ(countOf("meeting", false), 1);
  EXPECT_EQ(countOf("meeting", true), 0);
  EXPECT_EQ(countOf("pills", true), 1);
  // The counts carried by the seeded samples survive the rebuild.
  EXPECT_EQ(countOf("seedword", false), 2);
  EXPECT_EQ(countOf("commonword", true), 1);
  // The vocabulary line names the model's words in the model's order.
  std::string words;
  for (const auto& w : next.frequentWords) words += (words.empty() ? "" : ",") + w;
  // The vocabulary file is rewritten with CRLF line ends, replacing the LF file the fixture wrote.
  EXPECT_EQ(inst.dir.read("Quelvane.dat"), "[Words]\r\nFrequent.Words=" + words + "\r\n");
  // The drops' records point at their store files.
  msgmgr::qv::MailRec mr(inst.dir.str());
  ASSERT_TRUE(mr.lockDatFile());
  mr.load();
  mr.unlockDatFile();
  ASSERT_EQ(mr.rec.size(), 2u);
  for (const auto& r : mr.rec) {
    // A filed drop keeps no hash; its QVHash names the store file instead.
    EXPECT_EQ(r.MD5Hash.value_or(""), "");
    // With value_or("?"), a record without a QVHash points at a file that does not exist, so the
    // check fails.
    EXPECT_TRUE(inst.dir.exists("MsgStore/" + r.MsgType + r.QVHash.value_or("?") + ".eml")) << r.MsgType;
  }
}

// A retrain can be abandoned in two ways: with no junk sample at all, or when the model file
// cannot be written. In both, the old model stays, no restart is asked for, and the request is
// cleared so that it is not tried again.
TEST(RetrainBAO, AbandonedRetrainKeepsTheModelAndClearsTheRequest) {
  struct Case {
    const char* what;
    const char* settings;
    bool junkCorpus;
  } cases[] = {
      {"no junk message", "", false},
      {"model cannot be saved", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rt::testing::FakeSleeper clock;
    Installation inst(c.settings);
    if (std::string(c.what) == "model cannot be saved") {
      // Arrays.Location names a folder: the model file cannot be written.
      inst.dir.mkdir("Quelvane.bao");
    }
    // The junk count is 0 or 1, following the case.
    auto model = knownModel({"seedword"}, 1, {1}, c.junkCorpus ? 1 : 0, {c.junkCorpus ? 1 : 0});
    inst.dir.write("MsgStore/H1.eml", message("g", "meeting agenda"));
    inst.cfg->retrain = true;
    auto bao = std::make_shared<RetrainBAO>(model, inst.cfg, inst.dir.str());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    bao->start();
    while (inst.cfg->retrain) std::this_thread::yield();
    int64_t at = clock.elapsedMs();
    while (clock.elapsedMs() < at + 30000) std::this_thread::yield();  // polls go on, no second retrain
    bao->stopThread();
    ASSERT_TRUE(bao->waitEnded(std::chrono::seconds(20)));
    ::testing::internal::GetCapturedStderr();
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(inst.cfg->restart);
    // No model was written as a regular file. In the second case, the directory put in its place
    // is still allowed.
    EXPECT_FALSE(inst.dir.exists("Quelvane.bao") && !std::filesystem::is_directory(inst.dir.file("Quelvane.bao")));
    EXPECT_NE(log.find("ReTrain BAO : retrain abandoned; the engine keeps its model\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("ReTrain process complete"), std::string::npos);
    size_t begun = 0;
    // Starting the next search one past each match counts every occurrence.
    for (size_t p = 0; (p = log.find("Beginning ReTrain process", p)) != std::string::npos; ++p) ++begun;
    EXPECT_EQ(begun, 1u);
  }
}

// The delay the retrain thread hands its daily timer: from now to the next
// RetrainBAO.Time in the user's zone, never negative (a timer due at once
// would retrain at every start, and every retrain restarts the engine).
TEST(RetrainBAO, TheTimerIsHandedTheTimeToTheNextRetrain) {
  using namespace std::chrono;
  // 2026-01-15 00:00 UTC is 19:00 EST on the 14th.
  const retrain::SysMillis now = time_point_cast<milliseconds>(sys_days(year_month_day(2026y / 1 / 15)));
  // For PST, the same instant is 16:00 on the 14th, so 19:01 is 3 h 1 min away.
  struct Case {
    const char* time;
    const char* zone;
    int64_t delayMs;
  } cases[] = {
      {"02:00", "EST", 7 * 3600000LL},   // 02:00 EST on the 15th
      {"17:00", "EST", 22 * 3600000LL},  // 17:00 today is past: 17:00 tomorrow
      {"19:00", "EST", 0},               // due right now
      {"19:01", "PST", 3 * 3600000LL + 60000},
  };
  // Every timer below measures from this fixed instant.
  retrain::setWallClock([&] { return now; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    Installation inst("", c.time, c.zone);
    auto bao = std::make_shared<RetrainBAO>(nullptr, inst.cfg, inst.dir.str());
    ASSERT_TRUE(bao->setUpTimer());
    ASSERT_TRUE(bao->timer());
    // The delay and the due time must agree: due equals now plus delay.
    EXPECT_EQ(bao->timer()->firstDelayMs(), c.delayMs);
    EXPECT_EQ(bao->timer()->firstDue(), now + milliseconds(c.delayMs));
    bao->stopThread();
  }
  // An empty function gives the real clock back to later tests.
  retrain::setWallClock({});
}

// A time that is no time of day is refused with one line and the installed
// time used; 24:00, the administrator's last hour, is midnight.
TEST(RetrainBAO, ATimePastTheDayIsRefusedAndTheInstalledTimeUsed) {
  using namespace std::chrono;
  // 2026-01-15 00:00 UTC is 19:00 EST on the 14th.
  const retrain::SysMillis now = time_point_cast<milliseconds>(sys_days(year_month_day(2026y / 1 / 15)));
  // The refused times fall back to 02:00, which is 7 h from 19:00 EST. 24:00 is midnight, 5 h
  // away, and 23:59 is 4 h 59 min away.
  struct Case {
    const char* time;
    int64_t delayMs;
    bool refused;
  } cases[] = {
      {"25:99", 7 * 3600000LL, true},  // 02:00 EST on the 15th
      {"23:60", 7 * 3600000LL, true},
      {"24:01", 7 * 3600000LL, true},
      {"99:00", 7 * 3600000LL, true},
      {"24:00", 5 * 3600000LL, false},  // midnight
      {"23:59", 4 * 3600000LL + 59 * 60000LL, false},
  };
  retrain::setWallClock([&] { return now; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    Installation inst("", c.time, "EST");
    auto bao = std::make_shared<RetrainBAO>(nullptr, inst.cfg, inst.dir.str());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(bao->setUpTimer());
    std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bao->timer());
    EXPECT_EQ(bao->timer()->firstDelayMs(), c.delayMs);
    const std::string line = "ReTrain BAO : RetrainBAO.Time \"" + std::string(c.time) +
                             "\" is no time of day (00:00 to 23:59); the installed 02:00 is used\n";
    // A refused time logs exactly this one line; an accepted time logs nothing.
    EXPECT_EQ(log, c.refused ? line : "");
    bao->stopThread();
  }
  retrain::setWallClock({});
}

// A wall clock that throws leaves the thread with no daily timer, and the exception's message is
// logged once. Retrains on request are still served.
TEST(RetrainBAO, ATimerWithoutZoneDataIsOneLineAndRetrainsOnRequestGoOn) {
  rt::testing::FakeSleeper clock;
  retrain::setWallClock([]() -> retrain::SysMillis { throw std::runtime_error("cannot read time-zone data"); });
  Installation inst("", "02:00");
  auto model = knownModel({"seedword"}, 1, {1}, 0, {0});
  inst.cfg->retrain = true;
  auto bao = std::make_shared<RetrainBAO>(model, inst.cfg, inst.dir.str());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  bao->start();
  while (inst.cfg->retrain) std::this_thread::yield();  // the request was served (and abandoned: no junk)
  bao->stopThread();
  ASSERT_TRUE(bao->waitEnded(std::chrono::seconds(20)));
  ::testing::internal::GetCapturedStderr();
  std::string log = ::testing::internal::GetCapturedStdout();
  retrain::setWallClock({});
  expectInOrder(log, {"ReTrain BAO : no daily retrain: cannot read time-zone data", "ReTrain BAO : online",
                      "Beginning ReTrain process"});
  // The first and the last occurrence coincide, so the line was logged once.
  EXPECT_EQ(log.find("no daily retrain"), log.rfind("no daily retrain"));
  EXPECT_FALSE(bao->timer());
}

// A settings file read while it was being written gives no usable time; the
// reload that reads the finished file brings the daily retrain back.
TEST(RetrainBAO, ATimeThatCouldNotBeUsedIsReadAgainAfterTheNextReload) {
  using namespace std::chrono;
  rt::testing::FakeSleeper clock;
  const retrain::SysMillis now = time_point_cast<milliseconds>(sys_days(year_month_day(2026y / 1 / 15)));
  // Time is frozen, so a timer that is set never fires during the polls.
  retrain::setWallClock([&] { return now; });  // the timer never comes due
  struct Case {
    // Each case is a settings file cut short, so no usable time can be read from it.
    const char* cut;
  } cases[] = {{""}, {"RetrainBAO.Time=\n"}, {"RetrainBAO.Time=0"}, {"RetrainBAO.Time=\x01\xff\x7f:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cut);
    Installation inst("", "02:00");
    // Only the cut file is written and read here.
    inst.dir.write("Quelvane.cfg", std::string("[System]\nRetrainBAO.Location=") + inst.dir.file("Retrain") + "\n" + c.cut);
    auto cfg = std::make_shared<QVConfig>(inst.dir.file("Quelvane.cfg"));
    auto bao = std::make_shared<RetrainBAO>(nullptr, cfg, inst.dir.str());
    ::testing::internal::CaptureStdout();
    bao->start();
    const int64_t started = clock.elapsedMs();
    while (clock.elapsedMs() < started + 60000) std::this_thread::yield();  // several polls
    // No timer exists after 60000 ms of polls.
    EXPECT_FALSE(bao->dailyTimerSet());
    inst.dir.write("Quelvane.cfg", "[System]\nRetrainBAO.Location=" + inst.dir.file("Retrain") +
                                       "\nRetrainBAO.Time=02:00\nUser.TimeZone=EST\n");
    // After the reload, the thread must read the time again on its own.
    cfg->reload();
    // The wait is in real time, up to 20 seconds, for the poll that sees the reloaded file.
    auto limit = steady_clock::now() + seconds(20);
    while (!bao->dailyTimerSet() && steady_clock::now() < limit) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(bao->dailyTimerSet());
    bao->stopThread();
    ASSERT_TRUE(bao->waitEnded(seconds(20)));
    std::string log = ::testing::internal::GetCapturedStdout();
    // The refusal is logged once for the cut file, not at every poll.
    EXPECT_EQ(log.find("no daily retrain"), log.rfind("no daily retrain")) << log;  // said once, not every poll
  }
  retrain::setWallClock({});
}

TEST(RetrainBAO, SeedingIsBoundedByMaxMessages) {
  Installation inst("", "00:00");
  // Max.Messages=2 caps the seeding: the model says 3 good samples, but only two files are
  // written.
  inst.dir.write("Quelvane.cfg", "[System]\nRetrainBAO.Location=" + inst.dir.file("Retrain") + "\nMax.Messages=2\n");
  auto cfg = std::make_shared<QVConfig>(inst.dir.file("Quelvane.cfg"));
  auto model = knownModel({"alpha", "bravo"}, 3, {3, 1}, 0, {0, 0});
  RetrainBAO bao(model, cfg, inst.dir.str());
  ::testing::internal::CaptureStdout();
  bao.dumpBAOHamm();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(inst.dir.names("Retrain/HAMM"), (std::vector<std::string>{"hamm0001", "hamm0002"}));
}

// One rule for every corpus walk, the model's and the vocabulary
// builder's: a link is not followed, and only regular files are read (a
// FIFO would never end).
TEST(RetrainBAO, CorpusWalksFollowNoLinkAndReadOnlyRegularFiles) {
  // The HAMM folder holds one real message, a link to a file outside it, a link to a folder and a
  // FIFO. SPAM is itself a link to a folder.
  Installation inst;
  inst.dir.write("Quelvane.dat", "[Words]\nFrequent.Words=meeting,outside\n");
  inst.dir.write("Retrain/HAMM/H1.eml", message("in", "meeting meeting"));
  inst.dir.write("elsewhere/H2.eml", message("out", "outside outside"));
  inst.dir.write("elsewhere/J3.eml", message("out2", "outside outside"));
  std::filesystem::create_symlink(inst.dir.file("elsewhere/H2.eml"), inst.dir.file("Retrain/HAMM/H2.eml"));
  std::filesystem::create_directory_symlink(inst.dir.file("elsewhere"), inst.dir.file("Retrain/HAMM/sub"));
  std::filesystem::create_directory_symlink(inst.dir.file("elsewhere"), inst.dir.file("Retrain/SPAM"));
  // Opening a FIFO with no writer blocks, so a walk that opened it would hang the test.
  ASSERT_EQ(::mkfifo(inst.dir.file("Retrain/HAMM/H4.eml").c_str(), 0600), 0);

  filter::BooleanArrays ba(
      "/HAMM", "/SPAM",
      inst.dir.file("Quelvane.cfg") + "," + inst.dir.file("Quelvane.dat") + "," + inst.dir.file("filter.cfg"));
  // The data locations are set directly to the test's folders.
  ba.noSpamDataLocation = inst.dir.file("Retrain/HAMM");
  ba.spamDataLocation = inst.dir.file("Retrain/SPAM");
  ::testing::internal::CaptureStdout();
  ba.getNoSpamArrays();
  ba.getSpamArrays();
  WordCount wc(inst.dir.str());
  // The vocabulary builder walks the whole retrain folder.
  wc.readMessagesFromDir(inst.dir.file("Retrain"));
  std::string log = ::testing::internal::GetCapturedStdout();
  // Only H1 is counted, and the linked SPAM folder gives no samples.
  EXPECT_EQ(ba.numNoSpamEmails, 1);
  EXPECT_EQ(ba.numSpamEmails, 0);
  EXPECT_NE(log.find(inst.dir.file("Retrain/SPAM") + " is a symbolic link: not read"), std::string::npos) << log;
  // The word that appears only in linked files is never counted.
  EXPECT_EQ(wc.counts().count("outside"), 0u);
  EXPECT_EQ(wc.counts().count("meeting"), 1u);
}

}  // namespace
}  // namespace email
