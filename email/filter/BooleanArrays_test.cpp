// Tests of the model: counting by presence, the folder walk, the sorted
// indexes and the vocabulary reordering with its file rewrite.
#include "email/filter/BooleanArrays.h"

#include <gtest/gtest.h>

#include "common/testing/TempDir.h"
#include "email/filter/FakeQvext.h"
#include "email/util/Message.h"

namespace email::filter {
namespace {

using common::testing::TempDir;

class BooleanArraysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Scripts and recorded calls live in one static shared by every test, so they are cleared
    // before the fake is installed, or answers and call lists from an earlier test would carry
    // over.
    FakeQvext::reset();
    FakeQvext::install();
  }
  // Clearing the bridge stops any later test outside this fixture from reaching the fake's
  // exports.
  void TearDown() override { QvextBridge::setApiForTesting(nullptr); }
  // model makes a model whose settings hold the given lines.
  BooleanArrays model(const std::string& settings) {
    std::string cfg = dir_.write("Quelvane.cfg", settings);
    // Standard output is captured around construction and then thrown away, so nothing the
    // constructor prints reaches the test log.
    testing::internal::CaptureStdout();
    BooleanArrays m("/HAMM", "/SPAM", cfg);
    testing::internal::GetCapturedStdout();
    return m;
  }
  TempDir dir_;
};

TEST_F(BooleanArraysTest, PresenceCountsOncePerMessageAndCaseMatters) {
  // The empty entry between "word" and "b" is dropped, while "Word" and "word" stay as two
  // separate words because matching keeps case.
  BooleanArrays m = model("Frequent.Words=a,Word,word,,b\n");
  EXPECT_EQ(m.getFrequentWords(), (std::vector<std::string>{"a", "Word", "word", "b"}));
  // A word counts at most once per message: "a a a Word" adds 1 to a and 1 to Word, and "word.b"
  // adds 1 to word and 1 to b, giving {1, 1, 1, 1} over two messages.
  m.updateNoSpamTotals("a a a Word");
  m.updateNoSpamTotals("word.b");
  EXPECT_EQ(m.noSpamTotals, (std::vector<int32_t>{1, 1, 1, 1}));
  EXPECT_EQ(m.numNoSpamEmails, 2);
  EXPECT_TRUE(m.spamTotals.empty());
  int present = 0;
  // In "x,b;Word" the word x is not in the list, b sits at index 3 and Word at index 1, so the
  // array is {0, 1, 0, 1} and present counts the 2 matches.
  EXPECT_EQ(m.buildBooleanArray("x,b;Word", &present), (std::vector<uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(present, 2);
}

TEST_F(BooleanArraysTest, SortedTotalsAreStable) {
  BooleanArrays m = model("Frequent.Words=x,y,z\n");
  m.getFrequentWords();
  m.spamTotals = {5, 7, 5};
  m.noSpamTotals = {0, 0, 0};
  // The spam totals {5, 7, 5} put index 1 first, and the tied indexes 0 and 2 keep their original
  // order; all-zero no-spam totals leave the order 0, 1, 2.
  EXPECT_EQ(m.getSortedTotals(true), (std::vector<int32_t>{1, 0, 2}));
  EXPECT_EQ(m.getSortedTotals(false), (std::vector<int32_t>{0, 1, 2}));
  // A sortedJunk that is already set is returned as it stands rather than being worked out again
  // from spamTotals.
  m.sortedJunk = std::vector<int32_t>{2, 1, 0};
  EXPECT_EQ(m.getSortedTotals(true), (std::vector<int32_t>{2, 1, 0}));
}

TEST_F(BooleanArraysTest, FolderWalkTakesFirstEntriesOfEachFolder) {
  dir_.write("corp/HAMM/m03", "From: x\r\n\r\nbody");
  // The names mix cases on purpose, so that a case-insensitive sort gives M01, m02, m03, sub.
  dir_.write("corp/HAMM/M01", "From: x\r\n\r\nbody");
  dir_.write("corp/HAMM/m02", "From: x\r\n\r\nbody");
  dir_.write("corp/HAMM/sub/a1", "From: x\r\n\r\nbody");
  dir_.write("corp/HAMM/sub/a2", "From: x\r\n\r\nbody");
  dir_.write("corp/HAMM/sub/a3", "From: x\r\n\r\nbody");
  dir_.write("corp/SPAM/s1", "From: x\r\n\r\nbody");
  BooleanArrays m = model("Frequent.Words=x\nMax.Messages=3\nRetrainBAO.Location=" + dir_.file("corp") + "\n");
  EXPECT_EQ(m.maxMessages, 3);
  m.getNoSpamArrays();
  // M01, m02, m03 (sorted without case) and not "sub": 3 messages.
  EXPECT_EQ(m.numNoSpamEmails, 3);
  m.maxMessages = 4;
  // With four entries allowed, "sub" is the fourth entry of HAMM, and its three files are added to
  // the three top-level ones.
  BooleanArrays m2 = model("Frequent.Words=x\nMax.Messages=4\nRetrainBAO.Location=" + dir_.file("corp") + "\n");
  m2.getNoSpamArrays();
  m2.getNoSpamArrays();  // read once only
  // The count is still 6 after the second call, so the folder was not walked again.
  EXPECT_EQ(m2.numNoSpamEmails, 6);
  EXPECT_EQ(m2.numberOfFilesProcessed, 6);
  m2.getSpamArrays();
  EXPECT_EQ(m2.numSpamEmails, 1);
  // A negative Max.Messages reads no messages at all.
  BooleanArrays none = model("Frequent.Words=x\nMax.Messages=-5\nRetrainBAO.Location=" + dir_.file("corp") + "\n");
  none.getNoSpamArrays();
  EXPECT_EQ(none.numNoSpamEmails, 0);
}

TEST_F(BooleanArraysTest, MissingVocabularySkipsFirstMessageOnly) {
  dir_.write("corp/SPAM/s1", "From: x\r\n\r\nbody");
  dir_.write("corp/SPAM/s2", "From: x\r\n\r\nbody");
  // These settings have no Frequent.Words line.
  BooleanArrays m = model("RetrainBAO.Location=" + dir_.file("corp") + "\n");
  testing::internal::CaptureStdout();
  m.getSpamArrays();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("    NullPointerException caught in readMeaasgeFromDir()"), std::string::npos);
  // Only the first message is lost, so the second one is still counted.
  EXPECT_EQ(m.numSpamEmails, 1);
  EXPECT_TRUE(m.getFrequentWords().empty());
}

TEST_F(BooleanArraysTest, UpdateFWListReordersListsAndRewritesWordFile) {
  BooleanArrays m = model("Frequent.Words=a,b,c\n");
  m.getFrequentWords();
  m.noSpamTotals = {1, 2, 3};
  m.spamTotals = {0, 3, 0};
  m.qvWordLoc = dir_.write("Quelvane.dat", "X=1\nFrequent.Words=a,b,c\n# end");
  testing::internal::CaptureStdout();
  // With both lists ordered a, b, c, the result b, c, a matches ordering by combined totals 5, 3,
  // 1, and both count lists are permuted the same way.
  m.updateFWList();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(m.frequentWords, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(m.noSpamTotals, (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(m.spamTotals, (std::vector<int32_t>{3, 0, 0}));
  // Only the Frequent.Words line changes, every line ends up ending in CR LF (the last one too),
  // and the temporary file is removed afterwards.
  EXPECT_EQ(dir_.read("Quelvane.dat"), "X=1\r\nFrequent.Words=b,c,a\r\n# end\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("tempCFG")));
  // The presence list follows the new order.
  EXPECT_EQ(m.buildBooleanArray("a"), (std::vector<uint8_t>{0, 0, 1}));
}

TEST_F(BooleanArraysTest, UpdateFWListWithoutWordLineOnlyChangesLineEnds) {
  BooleanArrays m = model("Frequent.Words=a\n");
  m.getFrequentWords();
  m.noSpamTotals = {1};
  m.spamTotals = {1};
  m.qvWordLoc = dir_.write("Quelvane.dat", "X=1\nY=2");
  m.updateFWList();
  EXPECT_EQ(dir_.read("Quelvane.dat"), "X=1\r\nY=2\r\n");
}

TEST_F(BooleanArraysTest, UpdateFWListNeedsBothCountLists) {
  BooleanArrays m = model("Frequent.Words=a,b\n");
  m.updateSpamTotals("a");
  // With only the spam totals filled in, reordering refuses to run.
  EXPECT_THROW(m.updateFWList(), util::MissingValueError);
}

TEST_F(BooleanArraysTest, UnwritableWordFileKeepsNewOrder) {
  BooleanArrays m = model("Frequent.Words=a,b\n");
  m.getFrequentWords();
  m.noSpamTotals = {0, 1};
  m.spamTotals = {0, 1};
  // The folder does not exist, so the rewrite fails.
  m.qvWordLoc = dir_.file("missing/Quelvane.dat");
  testing::internal::CaptureStderr();
  m.updateFWList();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ExceptionDisplay"), std::string::npos);
  // The failure is reported, and the new in-memory order b, a stays in place.
  EXPECT_EQ(m.frequentWords, (std::vector<std::string>{"b", "a"}));
}

TEST_F(BooleanArraysTest, ShowFWListRows) {
  BooleanArrays m = model("Frequent.Words=word\n");
  m.getFrequentWords();
  m.noSpamTotals = {2};
  m.spamTotals = {5};
  testing::internal::CaptureStdout();
  m.showFWList();
  // Each row is the word padded to 20, then the spam total, the no-spam total and their sum,
  // separated by tabs and ended with CR LF, followed by one more newline.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "word                \t5\t2\t7\r\n\n");
}

}  // namespace
}  // namespace email::filter
