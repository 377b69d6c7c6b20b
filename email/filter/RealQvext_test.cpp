// The engine's calls against the real message-rules library, loaded by
// absolute path as the engine loads it, including outputs at their size
// limits (the buffer guard would catch a library writing past them).
#include <gtest/gtest.h>

#include "common/testing/TempDir.h"
#include "email/filter/QvextBridge.h"
#include "email/filter/SpamFilter.h"
#include "email/filter/Util.h"
#include "platform/Files.h"

namespace email::filter {
namespace {

using common::testing::TempDir;

// Runs the engine's Util calls and a SpamFilter against the real library, which is loaded through
// QvextBridge as the engine loads it.
class RealQvextTest : public ::testing::Test {
 protected:
  // The path is set once per suite, before any test's first QvextBridge::api() call, because
  // setLibraryPath changes nothing once a library is loaded.
  static void SetUpTestSuite() {
#ifdef QV_REAL_QVEXT_PATH
    QvextBridge::setLibraryPath(QV_REAL_QVEXT_PATH);
#endif
  }
  // A test is skipped when the build gives no library path or the file is not there, so this suite
  // never fails for a missing library.
  void SetUp() override {
#ifndef QV_REAL_QVEXT_PATH
    GTEST_SKIP() << "the message-rules library is not part of this build";
#else
    if (!platform::fileExists(QV_REAL_QVEXT_PATH)) GTEST_SKIP() << "libqvext.so not built";
    // Max.Tokens=10 makes the product's divisor 10 * 10 = 100. YSPSS and NSPSS of 1 give a weight
    // of 1 on both sides when their counts of emails are equal.
    cfgPath_ = dir_.write("Quelvane.cfg", "Spam.Words=viagra\nMax.Tokens=10\nYSPSS=1\nNSPSS=1\n");
    // The configuration's constructor output is captured and dropped so that it stays out of the
    // test log.
    testing::internal::CaptureStdout();
    settings_ = std::make_shared<QVConfig>(cfgPath_);
    testing::internal::GetCapturedStdout();
#endif
  }
  TempDir dir_;
  std::string cfgPath_;
  std::shared_ptr<QVConfig> settings_;
};

TEST_F(RealQvextTest, SlotRoundTrip) {
  std::string raw = "From: a@example.org\r\nSubject: Hello there\r\n\r\n<p>Some <b>body</b> text here</p>\r\n";
  testing::internal::CaptureStdout();
  int slot = Util::MsgCreate(raw);
  ASSERT_GT(slot, 0);
  EXPECT_EQ(Util::MsgHeader(slot, "Subject"), "Hello there");
  std::string verdict = Util::MsgError(*settings_, slot);
  std::optional<std::string> content = Util::MsgContent(slot, raw.size());
  EXPECT_TRUE(Util::MsgRelease(slot));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(content);
  EXPECT_NE(content->find("body"), std::string::npos);
  // A text under 10 characters gets slot -1 rather than 0, so callers can tell a text that was too
  // short from a failed create.
  EXPECT_EQ(Util::MsgCreate("short", false), -1);
}

TEST_F(RealQvextTest, OutputsAtTheirSizeLimits) {
  // A 5000-character subject and sender: the header and the verdict outputs
  // reach 2048 and 3072 characters.
  std::string longText(5000, 'q');
  std::string raw = "From: " + longText + "@example.org\r\nSubject: " + longText + "\r\n\r\nbody text here\r\n";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int slot = Util::MsgCreate(raw);
  ASSERT_GT(slot, 0);
  std::string subject = Util::MsgHeader(slot, "Subject");
  std::string verdict;
  EXPECT_NO_THROW(verdict = Util::MsgError(*settings_, slot));
  std::optional<std::string> content = Util::MsgContent(slot, raw.size());
  Util::MsgRelease(slot);
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // OutBuffer::check's overflow message contains "wrote past". The test fails if that text reaches
  // stderr during the long-header calls.
  EXPECT_EQ(err.find("wrote past"), std::string::npos) << err;
  EXPECT_LE(subject.size(), 2048u);
  EXPECT_LE(verdict.size(), 3072u);
  ASSERT_TRUE(content);
  // A long HTML text through RemoveHtmlTokens stays within its input's length.
  std::string html;
  // Builds 2000 bold-tagged words, well over 20000 characters, so the stripped output is large and
  // is checked against the input's length.
  for (int i = 0; i < 2000; ++i) html += "<b>w" + std::to_string(i) + "</b> ";
  std::optional<std::string> plain = Util::RemoveHtmlTokens(html);
  ASSERT_TRUE(plain);
  EXPECT_LE(plain->size(), html.size());
}

TEST_F(RealQvextTest, ClassifiesThroughTheLibrary) {
  auto model = std::make_shared<BooleanArrays>(BooleanArrays::forLoading());
  model->frequentWords = {"cheap", "meeting"};
  // Per word: "cheap" has 9 junk counts and 1 good count, and "meeting" the reverse, so each
  // message's one present word decides it.
  model->spamTotals = {9, 1};
  model->noSpamTotals = {1, 9};
  model->numSpamEmails = 10;
  model->numNoSpamEmails = 10;
  ASSERT_TRUE(model->finishLoad());
  testing::internal::CaptureStdout();
  // The configuration's thread is started here and is stopped and awaited below with a 5 second
  // limit, so it does not outlive the test.
  settings_->start();
  settings_->getBoolParam("AsDfGhJk");
  SpamFilter filter(model, settings_);
  util::Message junk = util::Message::parse(
      "From: x@example.net\r\nTo: y@example.org\r\nSubject: offer\r\nMessage-ID: <1@example.net>\r\n\r\n"
      "cheap cheap pills for you\r\n");
  util::Message good = util::Message::parse(
      "From: x@example.net\r\nTo: y@example.org\r\nSubject: notes\r\nMessage-ID: <2@example.net>\r\n\r\n"
      "the meeting is at noon\r\n");
  bool junkVerdict = filter.classifyEmail(junk, std::string());
  double junkScore = filter.getSpamProbability();
  bool goodVerdict = filter.classifyEmail(good, std::string());
  settings_->stopThread();
  settings_->waitEnded(std::chrono::seconds(5));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(junkVerdict);
  // Junk side: base = 10 junk words / 2 words = 5, and "cheap" gives (1 * 9 + 5) / 100 = 0.14. The
  // good side gives (1 + 5) / 100 = 0.06. pJ = 0.7 and pG = 0.3, which differ by more than 0.2.
  EXPECT_EQ(junkScore, (9.0 + 10.0 / 2) / 100.0);
  // Here "meeting" gives 0.06 for junk and 0.14 for good, so pJ - pG = -0.4 and the message is not
  // junk.
  EXPECT_FALSE(goodVerdict);
}

}  // namespace
}  // namespace email::filter
