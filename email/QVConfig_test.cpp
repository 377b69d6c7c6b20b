#include "email/QVConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "email/testing/InFolder.h"
#include "platform/Files.h"

namespace email {
namespace {

using namespace std::chrono_literals;

// Each test runs in a folder of its own, which is the current directory
// (the flag files are looked for there); ctest runs every test in a process
// of its own.
class QVConfigTest : public testing::InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    write("Quelvane.cfg", "POP3.Port=1110\nShort=x\nPlay.Sound=yes\nBad=12a\nYSPSS=1e999\n");
    write("Quelvane.dat", "Frequent.Words=alpha,beta\n");
    write("filter.cfg", "Spam.Words=\"cheap\", pills\n");
  }
  template <class Pred>
  bool eventually(Pred p, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (p()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return p();
  }
};

TEST_F(QVConfigTest, EngineTextValuesAndNumbers) {
  ::testing::internal::CaptureStdout();
  QVConfig cfg(QVConfig::kEngineFiles);
  EXPECT_EQ(cfg.getStringParam("spam.words"), "cheap,pills");
  EXPECT_EQ(cfg.getStringParam("Short"), "QV-UnKnown");
  EXPECT_EQ(cfg.getStringParam("Arrays.Location"), "QV-UnKnown");
  EXPECT_EQ(cfg.getIntParam("POP3.Port"), 1110);
  EXPECT_EQ(cfg.getIntParam("Bad"), -1);
  EXPECT_EQ(cfg.getIntParam("IMAP.Frequency"), -1);
  EXPECT_EQ(cfg.getDoubleParam("YSPSS"), -1.0);  // infinity is no weight
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Loaded : Quelvane.cfg\nLoaded : Quelvane.dat\nLoaded : filter.cfg\n"), std::string::npos);
  EXPECT_NE(out.find("QVConfig: Arrays.Location = QV-InKnown\n"), std::string::npos);
  EXPECT_NE(out.find("QVConfig: Bad is not a number: \"Bad=12a\" (Quelvane.cfg line 4); it reads as not set\n"),
            std::string::npos);
  EXPECT_NE(out.find("QVConfig: YSPSS is not a number: \"YSPSS=1e999\" (Quelvane.cfg line 5); it reads as not set\n"),
            std::string::npos);
  EXPECT_EQ(out.find("QVConfig: Short"), std::string::npos);
  EXPECT_TRUE(cfg.stopped);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A line that is not taken, or a value that is no number, is said once per
// load of the settings however often the value is read, and again after the
// next load.
TEST_F(QVConfigTest, LinesNotTakenAndBadNumbersAreSaidOncePerLoad) {
  write("Quelvane.cfg", "[Advanced]\nPOP3.Port = 12113\nIMAP.Frequency=ten\nIMAP.Delay= 12\nYSPSS=much\n");
  ::testing::internal::CaptureStdout();
  QVConfig cfg(QVConfig::kEngineFiles);
  for (int i = 0; i < 20; ++i) {  // the engine's readers poll these
    EXPECT_EQ(cfg.getIntParam("IMAP.Frequency"), -1);
    EXPECT_EQ(cfg.getIntParam("IMAP.Delay"), -1);
    EXPECT_EQ(cfg.getIntParam("POP3.Port"), -1);
    EXPECT_EQ(cfg.getDoubleParam("YSPSS"), -1.0);
  }
  cfg.reload();
  cfg.getIntParam("IMAP.Frequency");
  cfg.getIntParam("IMAP.Frequency");
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string portLine =
      "QVConfig: Quelvane.cfg line 2 not taken: \"POP3.Port = 12113\": the blank before \"=\" is part of the key, so it "
      "is not POP3.Port (write POP3.Port=12113)\n";
  const std::string delayLine =
      "QVConfig: Quelvane.cfg line 4: \"IMAP.Delay= 12\": the blank after \"=\" is part of the value of IMAP.Delay, which "
      "then reads as no number and as \"no\" (write IMAP.Delay=12)\n";
  const std::string frequencyLine =
      "QVConfig: IMAP.Frequency is not a number: \"IMAP.Frequency=ten\" (Quelvane.cfg line 3); it reads as not set\n";
  EXPECT_EQ(count(out, portLine), 2u) << out;
  EXPECT_EQ(count(out, delayLine), 2u) << out;
  EXPECT_EQ(count(out, frequencyLine), 2u) << out;
  EXPECT_EQ(count(out, "QVConfig: IMAP.Delay is not a number: \"IMAP.Delay= 12\" (Quelvane.cfg line 4)"), 1u) << out;
  EXPECT_EQ(count(out, "QVConfig: YSPSS is not a number: \"YSPSS=much\" (Quelvane.cfg line 5)"), 1u) << out;
  EXPECT_EQ(count(out, "is not a number"), 4u) << out;  // IMAP.Frequency at each of the two loads
}

TEST_F(QVConfigTest, ReloadsOnANewerModificationTimeOnly) {
  ::testing::internal::CaptureStdout();
  auto cfg = std::make_shared<QVConfig>(QVConfig::kEngineFiles);
  cfg->start();
  EXPECT_TRUE(cfg->getBoolParam("Play.Sound"));  // waits for the thread to run
  EXPECT_FALSE(cfg->stopped);
  int64_t before = platform::lastModifiedMs("Quelvane.cfg");
  // An older copy is not a change. It is put in place with its time already
  // set, as a copy restored from elsewhere arrives: written in place, the
  // reader could see it for a moment with the time of the write.
  write("Quelvane.cfg.older", "POP3.Port=2220\n");
  platform::setLastModifiedMs("Quelvane.cfg.older", before - 60000);
  std::filesystem::rename("Quelvane.cfg.older", "Quelvane.cfg");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(cfg->getIntParam("POP3.Port"), 1110);
  // A newer one is read within about a second.
  platform::setLastModifiedMs("Quelvane.cfg", before + 60000);
  EXPECT_TRUE(eventually([&] { return cfg->getIntParam("POP3.Port") == 2220; }));
  cfg->stopThread();
  EXPECT_TRUE(cfg->waitEnded(5s));
  EXPECT_FALSE(cfg->loadingNewCT);  // the new settings are in before the load says it is done
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  New Config file loaded...\n"), std::string::npos);
  EXPECT_NE(out.find("QVConfig interrupted : QVConfig terminating....\n"), std::string::npos);
}

TEST_F(QVConfigTest, FlagFiles) {
  ::testing::internal::CaptureStdout();
  auto cfg = std::make_shared<QVConfig>(QVConfig::kEngineFiles);
  cfg->start();
  write("qv.reload", "");
  write("qv.retrain", "");
  EXPECT_TRUE(eventually([&] { return cfg->retrain.load(); }));
  EXPECT_FALSE(platform::fileExists("qv.retrain"));
  EXPECT_TRUE(eventually([&] { return !platform::fileExists("qv.reload"); }));
  EXPECT_FALSE(cfg->restart);
  write("qv.restart", "");
  EXPECT_TRUE(eventually([&] { return cfg->restart.load(); }));
  EXPECT_TRUE(cfg->stopped);
  EXPECT_FALSE(platform::fileExists("qv.restart"));
  cfg->interrupt();
  EXPECT_TRUE(cfg->waitEnded(5s));
  // The getters still answer after the thread has ended.
  EXPECT_EQ(cfg->getIntParam("POP3.Port"), 1110);
  EXPECT_TRUE(cfg->getBoolParam("Play.Sound"));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("QVConfig : Reload Flag SET\n"), std::string::npos);
  EXPECT_NE(out.find("QVConfig : Retrain Flag SET\n"), std::string::npos);
  EXPECT_NE(out.find("QVConfig : Restart flag set.  Waiting for program termination.\n"), std::string::npos);
  EXPECT_EQ(out.find("New Config file loaded"), std::string::npos);
}

TEST_F(QVConfigTest, RestartIsHandledBeforeRetrainWhenBothAreThere) {
  ::testing::internal::CaptureStdout();
  auto cfg = std::make_shared<QVConfig>(QVConfig::kEngineFiles);
  cfg->start();
  EXPECT_TRUE(cfg->getBoolParam("Play.Sound"));
  write("qv.restart", "");
  write("qv.retrain", "");
  EXPECT_TRUE(eventually([&] { return cfg->restart.load(); }));
  cfg->interrupt();
  EXPECT_TRUE(cfg->waitEnded(5s));
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(cfg->retrain);
  EXPECT_TRUE(platform::fileExists("qv.retrain"));
}

}  // namespace
}  // namespace email
