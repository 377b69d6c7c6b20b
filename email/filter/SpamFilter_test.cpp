// Tests of the classifier: each fixed rule, the word products to the last
// bit, the underflow case, the 0.2 boundary, the retries and the slot.
#include "email/filter/SpamFilter.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "common/testing/TempDir.h"
#include "email/filter/ClassifierLog.h"
#include "email/filter/Domains.h"
#include "email/filter/FakeQvext.h"
#include "email/filter/JunkMarks.h"
#include "email/filter/ModelFile.h"
#include "email/rt/Interrupt.h"

namespace email::filter {
namespace {

using common::testing::TempDir;
using namespace std::chrono_literals;

// A clock that only counts the pauses the test's own thread asks for; other
// threads (the configuration thread) sleep for real.
class CountingSleeper : public rt::Sleeper {
 public:
  bool sleepFor(rt::Interrupt& intr, rt::Millis d) override {
    if (std::this_thread::get_id() != owner) return rt::realSleeper().sleepFor(intr, d);
    slept += d;
    ++pauses;
    return true;
  }
  int64_t nowMs() override { return rt::realSleeper().nowMs(); }
  std::thread::id owner = std::this_thread::get_id();
  rt::Millis slept{0};
  int pauses = 0;
};

// A message whose source fails when its headers are read.
class FailingMessage : public util::Message {
 public:
  enum class Mode { Removed, Missing, Other };
  FailingMessage(const util::Message& base, Mode mode) : util::Message(base), mode_(mode) {}
  std::vector<std::string> getHeader(std::string_view) const override {
    if (mode_ == Mode::Removed) throw util::MessageRemovedError("Removed from folder");
    if (mode_ == Mode::Missing) throw util::MissingValueError("no value");
    throw std::runtime_error("connection lost");
  }

 private:
  Mode mode_;
};

class SpamFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeQvext::reset();
    FakeQvext::install();
    FakeQvext::s().content = "alpha zzzz yyyy";
    rt::setSleeper(&sleeper_);
    // G = J.
    ASSERT_NO_FATAL_FAILURE(fourWordModel(20, 20, model_));
    configure("Max.Tokens=10\nYSPSS=1\nNSPSS=1\n");
  }
  // fourWordModel: V = 4, junk counts 10 5 3 2 (sum 20), good counts 0 4 2 2
  // (sum 8), over the given numbers of junk and good messages.
  static void fourWordModel(int junkEmails, int goodEmails, std::shared_ptr<const BooleanArrays>& out) {
    auto model = std::make_shared<BooleanArrays>(BooleanArrays::forLoading());
    model->frequentWords = {"alpha", "b", "c", "d"};
    model->spamTotals = {10, 5, 3, 2};
    model->noSpamTotals = {0, 4, 2, 2};
    model->numSpamEmails = junkEmails;
    model->numNoSpamEmails = goodEmails;
    ASSERT_TRUE(model->finishLoad());
    out = model;
  }
  void TearDown() override {
    stopConfig();
    rt::setSleeper(nullptr);
    QvextBridge::setApiForTesting(nullptr);
    SpamFilter::setSoundStarter(nullptr);
  }
  void stopConfig() {
    if (config_) {
      config_->stopThread();
      config_->waitEnded(5s);
      config_.reset();
    }
  }
  void configure(const std::string& lines) {
    stopConfig();
    std::string cfg = dir_.write("Quelvane.cfg", lines);
    testing::internal::CaptureStdout();
    config_ = std::make_shared<QVConfig>(cfg);
    // Wait on the real clock until the configuration thread runs.
    rt::setSleeper(nullptr);
    config_->start();
    config_->getBoolParam("AsDfGhJk");
    testing::internal::GetCapturedStdout();
    sleeper_.slept = rt::Millis(0);
    sleeper_.pauses = 0;
    rt::setSleeper(&sleeper_);
  }
  SpamFilter makeFilter() {
    SpamFilter f(model_, config_);
    f.statsFile = dir_.file("nn.dat");
    return f;
  }
  static util::Message message(const std::string& headers, const std::string& body = "alpha zzzz yyyy\r\n") {
    return util::Message::parse(headers + "\r\n" + body);
  }
  // classify runs one classification with standard output captured.
  bool classify(SpamFilter& f, const util::Message& msg, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    bool junk = f.classifyEmail(msg, std::string());
    std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return junk;
  }

  CountingSleeper sleeper_;
  TempDir dir_;
  std::shared_ptr<const BooleanArrays> model_;
  std::shared_ptr<QVConfig> config_;
};

const std::string kHeaders = "From: sender@example.org\r\nSubject: Hello\r\nMessage-ID: <id@example.org>\r\n";

TEST_F(SpamFilterTest, WorkedExampleToTheLastBit) {
  FakeQvext::s().content = "alpha zzzz yyyy";
  SpamFilter f = makeFilter();
  EXPECT_TRUE(classify(f, message(kHeaders)));
  EXPECT_EQ(f.getSpamProbability(), ((1.0 * 10 + 20.0 / 4) / 100.0) * 1.0);
  EXPECT_EQ(f.getNoSpamProbability(), ((1.0 * 0 + 8.0 / 4) / 100.0) * 1.0);
  EXPECT_EQ(FakeQvext::s().destroyCalls, 1);
}

TEST_F(SpamFilterTest, ConstructionCallsDispStrFirst) {
  SpamFilter f = makeFilter();
  ASSERT_FALSE(FakeQvext::s().calls.empty());
  EXPECT_EQ(FakeQvext::s().calls.front(), "DispStr");
}

struct RuleCase {
  const char* name;
  std::string headers;
  std::string verdict;
  std::string subject;
  std::string content;
  std::string body;  // of the parsed message (its size)
  bool debug;
  bool junk;
  double spamProb;
  double noSpamProb;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleTable : public SpamFilterTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleTable, FixedRulesDecide) {
  const RuleCase& c = GetParam();
  FakeQvext::s().verdict = c.verdict;
  FakeQvext::s().subject = c.subject;
  FakeQvext::s().content = c.content;
  SpamFilter f = makeFilter();
  f.debug = c.debug;
  EXPECT_EQ(classify(f, message(c.headers, c.body)), c.junk);
  EXPECT_EQ(f.getSpamProbability(), c.spamProb);
  EXPECT_EQ(f.getNoSpamProbability(), c.noSpamProb);
  // The slot is released exactly once on every way out.
  EXPECT_EQ(FakeQvext::s().destroyCalls, 1);
}

const std::string kBig(220000, 'x');
const std::string kJustUnder(219999, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTable,
    ::testing::Values(
        RuleCase{"Good", kHeaders, "GOOD: friend", "Hello", "alpha zzzz yyyy", "b\r\n", false, false, 0.0, 1.0},
        RuleCase{"GoodBeforeSize", kHeaders, "GOOD: friend", "Hello", "alpha zzzz yyyy", kBig, false, false, 0.0, 1.0},
        RuleCase{"Error", kHeaders, "ERROR: bad subject", "Hello", "alpha zzzz yyyy", "b\r\n", false, true, 1505.0, 0.0},
        RuleCase{"MsgIdWithBlank", "From: s@e.org\r\nMessage-ID: <a b@c>\r\n", "no errors found", "Hello",
                 "alpha zzzz yyyy", "b\r\n", false, true, 1.0, 0.0},
        RuleCase{"SizeRule", kHeaders, "no errors found", "Hello", "alpha zzzz yyyy", kBig, false, false, 0.0, 1511.0},
        RuleCase{"JustUnderSize", kHeaders, "no errors found", "Hello", "alpha zzzz yyyy", kJustUnder, false, true, 0.15,
                 0.02},
        RuleCase{"TaggedSubject", kHeaders, "no errors found", "SPAM: hi", "alpha zzzz yyyy", "b\r\n", false, false, 0.0,
                 1.0},
        RuleCase{"TaggedSubjectDebugScores", kHeaders, "no errors found", "SPAM: hi", "alpha zzzz yyyy", "b\r\n", true,
                 true, 0.15, 0.02},
        RuleCase{"ShortBody", kHeaders, "no errors found", "Hello", "ab", "ab\r\n", false, true, 1401.0, 0.0},
        // No vocabulary word: both products 0.01, shares 0.5 each.
        RuleCase{"NoWordPresent", kHeaders, "no errors found", "Hello", "zzzz yyyy xxxx", "b\r\n", false, false, 0.01,
                 0.01},
        // A clickable image with fewer than 4 words present.
        RuleCase{"ClickableImage", kHeaders, "no errors found", "Hello", "<a href=x>\r\n<img src=y>\r\n", "b\r\n",
                 false, true, 0.01, 0.01}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpamFilterTest, NoSlotAfterThreeTries) {
  FakeQvext::s().createAnswers = {0};
  SpamFilter f = makeFilter();
  FakeQvext::s().calls.clear();
  EXPECT_FALSE(classify(f, message(kHeaders)));
  EXPECT_EQ(f.getSpamProbability(), 0.1);
  EXPECT_EQ(f.getNoSpamProbability(), 0.1);
  EXPECT_EQ(FakeQvext::s().createChecks.size(), 3u);
  EXPECT_EQ(sleeper_.slept, 750ms);
  EXPECT_EQ(FakeQvext::s().destroyCalls, 0);
  EXPECT_EQ(std::count(FakeQvext::s().calls.begin(), FakeQvext::s().calls.end(), "MsgHeader:0:Subject"), 1);
}

TEST_F(SpamFilterTest, ShortTextSlotIsNoSlot) {
  FakeQvext::s().createAnswers = {-1};
  SpamFilter f = makeFilter();
  EXPECT_FALSE(classify(f, message(kHeaders)));
  EXPECT_EQ(f.getSpamProbability(), 0.1);
  EXPECT_EQ(FakeQvext::s().destroyCalls, 0);
  EXPECT_EQ(std::count(FakeQvext::s().calls.begin(), FakeQvext::s().calls.end(), "MsgError"), 0);
}

TEST_F(SpamFilterTest, SecondTrySucceeds) {
  FakeQvext::s().createAnswers = {0, 2};
  SpamFilter f = makeFilter();
  EXPECT_TRUE(classify(f, message(kHeaders)));
  EXPECT_EQ(sleeper_.pauses, 1);
  EXPECT_EQ(FakeQvext::s().calls.back(), "MsgDestroy:2");
}

TEST_F(SpamFilterTest, HeaderReadFailures) {
  SpamFilter f = makeFilter();
  util::Message base = message(kHeaders);
  EXPECT_FALSE(classify(f, FailingMessage(base, FailingMessage::Mode::Removed)));
  EXPECT_EQ(f.getSpamProbability(), 0.5);
  EXPECT_EQ(f.getNoSpamProbability(), 0.5);
  EXPECT_TRUE(classify(f, FailingMessage(base, FailingMessage::Mode::Missing)));
  EXPECT_EQ(f.getSpamProbability(), 1500.0);
  EXPECT_EQ(f.getNoSpamProbability(), 0.0);
  testing::internal::CaptureStdout();
  EXPECT_THROW(f.classifyEmail(FailingMessage(base, FailingMessage::Mode::Other), std::string()), std::runtime_error);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(FakeQvext::s().destroyCalls, 3);
}

TEST_F(SpamFilterTest, NoFromFailsAfterTheCountLine) {
  FakeQvext::s().content = "Hello world";
  SpamFilter f = makeFilter();
  testing::internal::CaptureStdout();
  EXPECT_THROW(f.classifyEmail(message("Subject: Hello\r\n"), std::string()), util::MissingValueError);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Captured Tokens: "), std::string::npos);
  EXPECT_EQ(FakeQvext::s().destroyCalls, 1);
  // A rule that decides before the sender is needed still decides.
  FakeQvext::s().verdict = "GOOD: x";
  EXPECT_FALSE(classify(f, message("Subject: Hello\r\n")));
  EXPECT_EQ(f.getNoSpamProbability(), 1.0);
}

TEST_F(SpamFilterTest, VerdictFailureKeepsStartScores) {
  struct Thrower {
    static int32_t error(int32_t, char**) { throw std::runtime_error("native call failed"); }
  };
  QvextApi api = FakeQvext::api();
  api.MsgError = &Thrower::error;
  QvextBridge::setApiForTesting(&api);
  SpamFilter f = makeFilter();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_THROW(f.classifyEmail(message(kHeaders), std::string()), util::MissingValueError);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.getSpamProbability(), 1.0);
  EXPECT_EQ(f.getNoSpamProbability(), 0.0);
  EXPECT_EQ(FakeQvext::s().destroyCalls, 1);
}

TEST_F(SpamFilterTest, ShortOnTokensLine) {
  FakeQvext::s().content = "alpha zzzz yyyy";
  SpamFilter f = makeFilter();
  std::string out;
  classify(f, message(kHeaders), &out);
  EXPECT_NE(out.find("SHORT ON TOKENS!!!\tNEED TO DO SOMETHING SOON!!!"), std::string::npos);  // 1 < 2
  FakeQvext::s().content = "alpha b zzzz yyyy";
  classify(f, message(kHeaders), &out);
  EXPECT_EQ(out.find("SHORT ON TOKENS"), std::string::npos);  // 2 present
}

// The 0.2 rule on both sides of the boundary, with only "b" present and
// J = G. Junk 6 and good 4 (bases 3 and 2) give products 0.09 and 0.06: the
// shares 0.6 and 0.4 differ by 0.2, which is not more than 0.2.
TEST_F(SpamFilterTest, BoundaryIsStrict) {
  struct Case {
    int32_t junkCount;
    bool junk;
  };
  for (Case c : {Case{6, false}, Case{5, false}, Case{7, true}}) {
    auto model = std::make_shared<BooleanArrays>(BooleanArrays::forLoading());
    model->frequentWords = {"b", "c"};
    model->spamTotals = {c.junkCount, 0};
    model->noSpamTotals = {4, 0};
    model->numSpamEmails = 10;
    model->numNoSpamEmails = 10;
    ASSERT_TRUE(model->finishLoad());
    FakeQvext::s().content = "b zzzz yyyy";
    SpamFilter f(model, config_);
    EXPECT_EQ(classify(f, message(kHeaders)), c.junk) << c.junkCount;
    EXPECT_EQ(f.getNoSpamProbability(), (4.0 + 4.0 / 2) / 100.0);
  }
}

TEST_F(SpamFilterTest, UnderflowDecidesFromLogarithms) {
  // 400 words present, each with a tiny factor: both products underflow.
  auto model = std::make_shared<BooleanArrays>(BooleanArrays::forLoading());
  std::string content;
  for (int i = 0; i < 400; ++i) {
    model->frequentWords.push_back("w" + std::to_string(i));
    model->spamTotals.push_back(3);
    model->noSpamTotals.push_back(1);
    content += "w" + std::to_string(i) + " ";
  }
  model->numSpamEmails = 10;
  model->numNoSpamEmails = 10;
  ASSERT_TRUE(model->finishLoad());
  configure("Max.Tokens=400\nYSPSS=1\nNSPSS=1\n");
  FakeQvext::s().content = content;
  SpamFilter f(model, config_);
  EXPECT_TRUE(classify(f, message(kHeaders, content + "\r\n")));
  double j = f.getSpamProbability(), g = f.getNoSpamProbability();
  EXPECT_EQ(std::fpclassify(j), FP_NORMAL);
  EXPECT_GT(j, g);
  EXPECT_NE(j, 0.0);
  // The shown numbers keep the products' ratio: (6/160000) / (2/160000) per word.
  EXPECT_NEAR(std::log(j) - std::log(g), 400 * std::log(3.0), 1e-6 * 400 * std::log(3.0));
}

TEST_F(SpamFilterTest, ZeroMaxTokensUsesDefault) {
  configure("Max.Tokens=0\nYSPSS=1\nNSPSS=1\n");
  FakeQvext::s().content = "alpha zzzz yyyy";
  SpamFilter f = makeFilter();
  std::string out;
  EXPECT_TRUE(classify(f, message(kHeaders), &out));
  EXPECT_TRUE(std::isfinite(f.getSpamProbability()));
  EXPECT_EQ(f.getSpamProbability(), (10.0 + 5.0) / (100.0 * 100.0));
  EXPECT_NE(out.find("Max.Tokens = 0 : using 100"), std::string::npos);
}

TEST_F(SpamFilterTest, WeightAppliesWhenOtherCorpusIsLarger) {
  std::shared_ptr<const BooleanArrays> model;
  ASSERT_NO_FATAL_FAILURE(fourWordModel(100, 300, model));
  configure("Max.Tokens=10\nYSPSS=0.5\nNSPSS=1\n");
  FakeQvext::s().content = "alpha zzzz yyyy";
  SpamFilter f(model, config_);
  classify(f, message(kHeaders));
  EXPECT_EQ(f.getSpamProbability(), ((0.5 * (300.0 / 100) * 10 + 20.0 / 4) / 100.0) * 1.0);
  EXPECT_EQ(f.getNoSpamProbability(), ((1.0 * 0 + 8.0 / 4) / 100.0) * 1.0);
}

TEST_F(SpamFilterTest, SoundOncePerThirtySeconds) {
  configure("Max.Tokens=10\nYSPSS=1\nNSPSS=1\nPlay.Sound=yes\n");
  int sounds = 0;
  SpamFilter::setSoundStarter([&] { ++sounds; });
  FakeQvext::s().content = "zzzz yyyy xxxx";  // not junk
  SpamFilter f = makeFilter();
  EXPECT_FALSE(classify(f, message(kHeaders)));
  EXPECT_FALSE(classify(f, message(kHeaders)));
  EXPECT_EQ(sounds, 1);
}

TEST_F(SpamFilterTest, StatisticsLineWhenAsked) {
  configure("Max.Tokens=10\nYSPSS=1\nNSPSS=1\nAsDfGhJk=yes\n");
  FakeQvext::s().content = "alpha b zzzz";
  SpamFilter f = makeFilter();
  classify(f, message(kHeaders));
  std::string stats = dir_.read("nn.dat");
  ASSERT_EQ(stats.find(ClassifierLog::kStatsHeader), 0u);
  // good present 1 ("b"), junk present 2 ("a", "b").
  std::string columns = "     20" + std::string(15, ' ') + "20" + std::string(16, ' ') + "1" + std::string(16, ' ') + "2";
  EXPECT_NE(stats.find(columns), std::string::npos) << stats;
}

TEST_F(SpamFilterTest, TokenDumpRows) {
  configure("Max.Tokens=3\nYSPSS=1\nNSPSS=1\n");
  auto model = std::make_shared<BooleanArrays>(BooleanArrays::forLoading());
  model->frequentWords = {"A", "B"};
  model->spamTotals = {5, 0};
  model->noSpamTotals = {0, 7};
  model->numSpamEmails = 10;
  model->numNoSpamEmails = 10;
  ASSERT_TRUE(model->finishLoad());
  SpamFilter f(model, config_);
  f.debug = true;
  testing::internal::CaptureStdout();
  f.tokenDump(model->buildBooleanArray("A B"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "A              \t5\tB              \t7\t\r\n\n");
}

}  // namespace
}  // namespace email::filter

namespace email::filter {
namespace {

// A model built from two corpus folders scores a message exactly as the same
// model does after a save and a load.
TEST_F(SpamFilterTest, BuiltModelScoresTheSameAfterSaveAndLoad) {
  const char* good[] = {"X-Words: meeting notes b\r\n\r\nx", "X-Words: notes c\r\n\r\nx", "X-Words: b d\r\n\r\nx"};
  const char* junk[] = {"X-Words: alpha cheap\r\n\r\nx", "X-Words: alpha b cheap\r\n\r\nx"};
  for (int i = 0; i < 3; ++i) dir_.write("corp/HAMM/h" + std::to_string(i), good[i]);
  for (int i = 0; i < 2; ++i) dir_.write("corp/SPAM/s" + std::to_string(i), junk[i]);
  std::string cfg = dir_.write(
      "model.cfg", "Frequent.Words=alpha,b,c,d,cheap,meeting,notes\nRetrainBAO.Location=" + dir_.file("corp") + "\n");
  dir_.write("Quelvane.dat", "Frequent.Words=alpha,b,c,d,cheap,meeting,notes\n");
  FakeQvext::s().content = "x";  // the training texts are the header lines
  testing::internal::CaptureStdout();
  auto built = std::make_shared<BooleanArrays>("/HAMM", "/SPAM", cfg);
  built->qvWordLoc = dir_.file("Quelvane.dat");
  built->buildFromCorpora();
  ASSERT_TRUE(built->saveToDisk(dir_.file("Quelvane.bao")));
  auto loaded = std::make_shared<BooleanArrays>(ModelFile::load(dir_.file("Quelvane.bao")));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(built->numNoSpamEmails, 3);
  EXPECT_EQ(built->numSpamEmails, 2);
  EXPECT_EQ(loaded->frequentWords, built->frequentWords);
  EXPECT_EQ(loaded->sortedJunk, built->sortedJunk);

  FakeQvext::s().content = "cheap alpha notes today";
  util::Message msg = message(kHeaders);
  SpamFilter a(built, config_);
  SpamFilter b(loaded, config_);
  bool junkA = classify(a, msg);
  bool junkB = classify(b, msg);
  EXPECT_EQ(junkA, junkB);
  EXPECT_EQ(a.getSpamProbability(), b.getSpamProbability());
  EXPECT_EQ(a.getNoSpamProbability(), b.getNoSpamProbability());
  EXPECT_TRUE(junkA);
}

}  // namespace
}  // namespace email::filter

namespace email::filter {
namespace {

TEST_F(SpamFilterTest, MissingOrNegativeWeightUsesDefault) {
  std::shared_ptr<const BooleanArrays> model;
  ASSERT_NO_FATAL_FAILURE(fourWordModel(100, 300, model));
  for (const char* lines : {"Max.Tokens=10\nNSPSS=1\n", "Max.Tokens=10\nYSPSS=-2\nNSPSS=1\n"}) {
    configure(lines);
    SpamFilter f(model, config_);
    std::string out;
    classify(f, message(kHeaders), &out);
    EXPECT_EQ(f.getSpamProbability(),
              ((SpamFilter::kDefaultWordWeight * (300.0 / 100) * 10 + 20.0 / 4) / 100.0) * 1.0);
    EXPECT_NE(out.find("YSPSS = "), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace email::filter

namespace email::filter {
namespace {

// modelOf: a model of the given words and counts over junkEmails and
// goodEmails messages.
std::shared_ptr<const BooleanArrays> modelOf(std::vector<std::string> words, std::vector<int32_t> junk,
                                             std::vector<int32_t> good, int32_t junkEmails = 10,
                                             int32_t goodEmails = 10) {
  auto model = std::make_shared<BooleanArrays>(BooleanArrays::forLoading());
  model->frequentWords = std::move(words);
  model->spamTotals = std::move(junk);
  model->noSpamTotals = std::move(good);
  model->numSpamEmails = junkEmails;
  model->numNoSpamEmails = goodEmails;
  EXPECT_TRUE(model->finishLoad());
  return model;
}

// flatModel: words w0 .. w(count-1) with the same junk and good counts.
std::shared_ptr<const BooleanArrays> flatModel(int count, int32_t junk, int32_t good) {
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) words.push_back("w" + std::to_string(i));
  return modelOf(words, std::vector<int32_t>(count, junk), std::vector<int32_t>(count, good));
}

// The shares 0.6 and 0.4 whose difference is exactly 0.2 in doubles: not
// junk ("more than 0.2").
TEST_F(SpamFilterTest, BoundaryHitExactlyIsNotJunk) {
  auto model = modelOf({"b", "c"}, {0, 3}, {0, 2});
  const double pj = (0.0 + 3.0 / 2) / 100.0 * 1.0;
  const double pg = (0.0 + 2.0 / 2) / 100.0 * 1.0;
  ASSERT_EQ(pj / (pj + pg) - pg / (pj + pg), 0.2);  // the case this test is about
  FakeQvext::s().content = "b zzzz yyyy";
  SpamFilter f(model, config_);
  EXPECT_FALSE(classify(f, message(kHeaders)));
  EXPECT_EQ(f.getSpamProbability(), pj);
  EXPECT_EQ(f.getNoSpamProbability(), pg);
}

// The clickable-image bonus needs fewer than 4 present words: with equal
// counts the shares are even, and only the bonus makes junk.
TEST_F(SpamFilterTest, ClickableImageBonusStopsAtFourWords) {
  auto model = flatModel(4, 3, 3);
  struct Case {
    const char* words;
    bool junk;
  };
  for (Case c : {Case{"w0 w1 w2", true}, Case{"w0 w1 w2 w3", false}}) {
    FakeQvext::s().content = std::string("<a href=x>\r\n<img src=y>\r\n") + c.words + "\r\n";
    SpamFilter f(model, config_);
    EXPECT_EQ(classify(f, message(kHeaders)), c.junk) << c.words;
  }
}

// Each header of the scoring text, and the link hosts, bring their words
// in: "b" placed in one of them alone changes both products the same way.
TEST_F(SpamFilterTest, HeadersAndHostsChangeTheScore) {
  struct Case {
    const char* name;
    std::string subject;
    std::string headers;
    std::string content;
  };
  const std::string plain = "alpha zzzz yyyy";
  const Case cases[] = {
      {"none", "Hello", kHeaders, plain},
      {"Subject", "b", kHeaders, plain},
      {"From", "Hello", "From: b <s@example.org>\r\nMessage-ID: <id@example.org>\r\n", plain},
      {"To", "Hello", kHeaders + "To: b@example.org\r\n", plain},
      {"Return-Path", "Hello", kHeaders + "Return-Path: <b@example.org>\r\n", plain},
      {"host", "Hello", kHeaders, plain + "\r\n<a href=\"http://b.example/\">zz</a>\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeQvext::s().subject = c.subject;
    FakeQvext::s().content = c.content;
    FakeQvext::s().removedHtml = plain;  // the body text without the link
    SpamFilter f = makeFilter();
    EXPECT_TRUE(classify(f, message(c.headers)));
    if (std::string(c.name) == "none") {
      EXPECT_EQ(f.getSpamProbability(), (10.0 + 5.0) / 100.0 * 1.0);
      EXPECT_EQ(f.getNoSpamProbability(), (0.0 + 2.0) / 100.0 * 1.0);
    } else {
      // Junk order alpha, b; good order b, alpha.
      EXPECT_EQ(f.getSpamProbability(), (5.0 + 5.0) / 100.0 * ((10.0 + 5.0) / 100.0 * 1.0));
      EXPECT_EQ(f.getNoSpamProbability(), (0.0 + 2.0) / 100.0 * ((4.0 + 2.0) / 100.0 * 1.0));
    }
  }
}

// Blanks around the Message-ID are trimmed before the blank test.
TEST_F(SpamFilterTest, MessageIdTrimmedBeforeTheBlankTest) {
  SpamFilter f = makeFilter();
  EXPECT_TRUE(classify(f, message("From: s@example.org\r\nMessage-ID: <id@example.org> \t\r\n")));
  EXPECT_EQ(f.getSpamProbability(), 0.15);  // scored, not the 1.0 / 0.0 of the rule
  EXPECT_EQ(f.getNoSpamProbability(), 0.02);
}

// A scored message never shows 0.0, which marks a fixed-rule verdict: a
// good product far below the junk product (beyond what the scaled display
// can hold), or a side without any count, shows the smallest positive value.
TEST_F(SpamFilterTest, ScoredMessageNeverShowsZero) {
  struct Case {
    const char* name;
    int32_t unusedGood;  // good count of a word the message lacks
  };
  for (Case c : {Case{"underflow", 1}, Case{"no good counts", 0}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words;
    std::string content;
    for (int i = 0; i < 400; ++i) {
      words.push_back("w" + std::to_string(i));
      content += words.back() + " ";
    }
    words.push_back("unused");
    std::vector<int32_t> junk(400, 1000), good(400, 0);
    junk.push_back(0);
    good.push_back(c.unusedGood);
    auto model = modelOf(words, junk, good, 1000, 1000);
    configure("Max.Tokens=400\nYSPSS=1\nNSPSS=1\n");
    FakeQvext::s().content = content;
    SpamFilter f(model, config_);
    EXPECT_TRUE(classify(f, message(kHeaders, content + "\r\n")));
    EXPECT_GT(f.getSpamProbability(), 0.0);
    EXPECT_EQ(f.getNoSpamProbability(), std::numeric_limits<double>::denorm_min());
    // The store takes a value ending in "/ 0.0" for a fixed-rule verdict.
    std::string shown = JunkMarks::headerValue(f.getSpamProbability(), f.getNoSpamProbability());
    EXPECT_TRUE(shown.ends_with(" / 5.0E-324")) << shown;
  }
}

// The shared maker domain is empty, which switches the engine's rule off: a
// message whose links name any host (or none) is scored, never taken as good
// by the rule, whose empty domain would otherwise be found in every list.
TEST_F(SpamFilterTest, TheSharedEmptyMakerDomainTakesNoMessageAsGood) {
  ASSERT_TRUE(common::kMakerDomain.empty());
  const std::string plain = "alpha zzzz yyyy";
  for (std::string links : {"", "\r\n<a href=\"http://www.example.com/\">x</a>\r\n",
                            "\r\n<a href=\"http://mail.example.org/\">x</a> <a href=\"http://a.example/\">y</a>\r\n"}) {
    SCOPED_TRACE(links);
    FakeQvext::s().content = plain + links;
    FakeQvext::s().removedHtml = plain;
    SpamFilter f = makeFilter();
    std::string out;
    EXPECT_TRUE(classify(f, message(kHeaders, plain + links + "\r\n"), &out));
    EXPECT_EQ(out.find("HAMM by rule"), std::string::npos) << out;
    EXPECT_EQ(f.getSpamProbability(), 0.15);  // scored, not the 0.0 / 1.0 of the rule
  }
}

}  // namespace
}  // namespace email::filter
