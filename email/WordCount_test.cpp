/*
 * Checks WordCount against real settings files in a temporary installation folder, with a reader
 * that returns a file's bytes unchanged. Each test builds an Installation and constructs the
 * counter from it. The tests then exercise counting, the threshold, the rewrite of the word file,
 * the corpus walk with its size and link rules, and the reader retries.
 */
#include "email/WordCount.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/testing/TempDir.h"
#include "platform/Files.h"

namespace email {
namespace {

using common::testing::TempDir;

// The text of a file as it stands (the engine's reader goes through qvext).
std::optional<std::string> plainText(const std::string& file) { return platform::readFile(file); }

// An installation folder with its settings files.
struct Installation {
  TempDir dir;
  // Retrain is relative, so dataDir resolves inside the temporary folder; the word file starts
  // with LF endings to show the CRLF rewrite.
  explicit Installation(const std::string& settings = "", const std::string& dat = "[Words]\nFrequent.Words=old\n") {
    dir.write("Quelvane.cfg", "[System]\nRetrainBAO.Location=Retrain\n" + settings);
    dir.write("Quelvane.dat", dat);
    dir.write("filter.cfg", "[Filter]\n");
  }
  // Settings are read at construction, so later changes to Quelvane.cfg are not seen by the
  // returned counter.
  WordCount make() { return WordCount(dir.str(), plainText); }
};

// An ordered copy of the counts, so that comparisons do not depend on hash order.
std::map<std::string, int32_t> counted(const WordCount& wc) { return {wc.counts().begin(), wc.counts().end()}; }

TEST(WordCount, SettingsAndDefaults) {
  Installation plain;
  WordCount wc = plain.make();
  EXPECT_EQ(wc.countThreshhold(), 10);
  EXPECT_EQ(wc.maxMessages(), 1500);
  // With no Ignore.Words line, the configuration's own default is expected.
  EXPECT_EQ(wc.wordsToIgnore(), "QV-UnKnown");
  EXPECT_EQ(wc.dataDir(), plain.dir.file("Retrain"));
  Installation set("WordCount.Threshhold=3\nMax.Messages=7\nIgnore.Words=spam,eggs\n");
  WordCount wc2 = set.make();
  EXPECT_EQ(wc2.countThreshhold(), 3);
  EXPECT_EQ(wc2.maxMessages(), 7);
  EXPECT_EQ(wc2.wordsToIgnore(), "spam,eggs");
}

TEST(WordCount, CountsEveryOccurrenceOfTheWordsItKeeps) {
  // Each case gives Ignore.Words and a text. The first case shows the rules: ab is too short, the
  // 16-byte word is too long, and ab12, a1b2c and 1234, with two or more digits, are dropped.
  struct Case {
    const char* ignore;
    const char* text;
    std::map<std::string, int32_t> counts;
  } cases[] = {
      {"", "ab abc abcdefghijklmno abcdefghijklmnop abc1 ab12 a1b2c 1234",
       {{"abc", 1}, {"abcdefghijklmno", 1}, {"abc1", 1}}},
      {"", "word word,word.word\r\nword", {{"word", 5}}},
      {"", "Word word WORD", {{"Word", 1}, {"word", 1}, {"WORD", 1}}},
      {"", "12345 x9y8 007 abcd", {{"abcd", 1}}},
      {"spam,eggs", "spam eggs ham", {{"ham", 1}}},
      {"spam", "spam eggs", {{"spam", 1}, {"eggs", 1}}},
      {"Xspam,eggsX", "spam eggs spa", {{"spa", 1}}},  // raw substring test: ",eggs" and "spam," hit
  };
  // A fresh installation is made per case, since Ignore.Words is read only when the counter is
  // built.
  for (const auto& c : cases) {
    Installation inst(std::string("Ignore.Words=") + c.ignore + "\n");
    WordCount wc = inst.make();
    wc.countWords(c.text);
    EXPECT_EQ(counted(wc), c.counts) << c.text;
  }
}

TEST(WordCount, VocabularyNeedsMoreThanTheThreshold) {
  Installation inst("WordCount.Threshhold=10\n");
  WordCount wc = inst.make();
  std::string text;
  // ten reaches the threshold 10 but not above it; twelve and zwolf tie at 12 and are ordered by
  // bytes.
  for (int i = 0; i < 10; ++i) text += "ten ";
  for (int i = 0; i < 11; ++i) text += "eleven ";
  for (int i = 0; i < 12; ++i) text += "zwolf twelve ";
  wc.countWords(text);
  EXPECT_EQ(wc.vocabulary(), (std::vector<std::string>{"twelve", "zwolf", "eleven"}));
  ASSERT_TRUE(wc.getWordCounts());
  // The LF-ended file comes back with CRLF endings and the new list.
  EXPECT_EQ(inst.dir.read("Quelvane.dat"), "[Words]\r\nFrequent.Words=twelve,zwolf,eleven\r\n");
}

TEST(WordCount, NoWordAboveTheThresholdEmptiesTheLine) {
  Installation inst;
  WordCount wc = inst.make();
  // Each word is counted once and none passes the default 10, so the value is empty.
  wc.countWords("few words here");
  ASSERT_TRUE(wc.getWordCounts());
  EXPECT_EQ(inst.dir.read("Quelvane.dat"), "[Words]\r\nFrequent.Words=\r\n");
}

TEST(WordCount, RewriteKeepsOtherLinesAndAddsNone) {
  // The second case shows the prefix test replacing Frequent.Words.Old, the third that a leading
  // space blocks it, and the fourth that a lone CR ends lines.
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"# vocabulary\n[Words]\nFrequent.Words=a,b\nOther=1", "# vocabulary\r\n[Words]\r\nFrequent.Words=x,y\r\nOther=1\r\n"},
      {"Frequent.Words.Old=q\r\nFrequent.Words=\r\n", "Frequent.Words=x,y\r\nFrequent.Words=x,y\r\n"},
      {"[Words]\n Frequent.Words=kept\n", "[Words]\r\n Frequent.Words=kept\r\n"},
      {"[Words]\rOther=1\r", "[Words]\r\nOther=1\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WordCount::rewriteFrequentWords(c.file, "x,y"), c.expected) << c.file;
}

TEST(WordCount, MissingVocabularyFileIsReportedAndNotCreated) {
  Installation inst;
  WordCount wc = inst.make();
  // The file is removed after construction, so only getWordCounts meets the missing file.
  std::filesystem::remove(inst.dir.file("Quelvane.dat"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(wc.getWordCounts());
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(inst.dir.exists("Quelvane.dat"));
}

TEST(WordCount, LargeFilesAreDeletedOnlyInsideTheCorpora) {
  Installation inst;
  // H1.eml is 8 + 511,991 = 511,999 bytes, one below the limit, and its run of a is too long to
  // count, leaving only hamword; the other files are exactly 512,000 bytes.
  const std::string small(511'999, 'a');
  std::string big(512'000, 'b');
  inst.dir.write("Retrain/HAMM/H1.eml", "hamword " + small.substr(8));
  inst.dir.write("Retrain/HAMM/H2.eml", big);
  inst.dir.write("Retrain/SPAM/J1.eml", big);
  inst.dir.write("Retrain/other/x.eml", big);
  inst.dir.write("outside/y.eml", big);
  inst.dir.write("outside/z.eml", "linked word");
  // A folder link under HAMM and a file link in SPAM must be neither followed nor deleted.
  std::filesystem::create_directory_symlink(inst.dir.file("outside"), inst.dir.file("Retrain/HAMM/link"));
  std::filesystem::create_symlink(inst.dir.file("outside/z.eml"), inst.dir.file("Retrain/SPAM/J2.eml"));
  WordCount wc = inst.make();
  wc.readMessagesFromDir(wc.dataDir());
  EXPECT_EQ(counted(wc), (std::map<std::string, int32_t>{{"hamword", 1}}));
  EXPECT_FALSE(inst.dir.exists("Retrain/HAMM/H2.eml"));
  EXPECT_FALSE(inst.dir.exists("Retrain/SPAM/J1.eml"));
  EXPECT_TRUE(inst.dir.exists("Retrain/other/x.eml"));
  EXPECT_TRUE(inst.dir.exists("outside/y.eml"));
  EXPECT_TRUE(inst.dir.exists("Retrain/SPAM/J2.eml"));
}

TEST(WordCount, AtMostMaxMessagesEntriesPerFolderInNameOrder) {
  // With Max.Messages=2, the HAMM listing yields A.eml and b.eml and leaves out c.eml; SPAM, the
  // second of the two entries under Retrain, has its own cap.
  Installation inst("Max.Messages=2\n");
  inst.dir.write("Retrain/HAMM/b.eml", "second");
  inst.dir.write("Retrain/HAMM/A.eml", "first");
  inst.dir.write("Retrain/HAMM/c.eml", "third");
  inst.dir.write("Retrain/SPAM/J1.eml", "junk");
  WordCount wc = inst.make();
  wc.readMessagesFromDir(wc.dataDir());
  EXPECT_EQ(counted(wc), (std::map<std::string, int32_t>{{"first", 1}, {"second", 1}, {"junk", 1}}));
}

TEST(WordCount, ReaderIsAskedTwiceAndFailuresSkipTheFile) {
  Installation inst;
  inst.dir.write("m.eml", "x");
  int calls = 0;
  // The first call returns nullopt and the second returns text, so readMessage succeeds on its
  // retry.
  WordCount second(inst.dir.str(), [&](const std::string&) -> std::optional<std::string> {
    return ++calls == 1 ? std::nullopt : std::optional<std::string>("retry");
  });
  EXPECT_TRUE(second.readMessage(inst.dir.file("m.eml")));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(second.counts().at("retry"), 1);
  WordCount throwing(inst.dir.str(), [](const std::string&) -> std::optional<std::string> {
    throw std::runtime_error("no body text");
  });
  EXPECT_FALSE(throwing.readMessage(inst.dir.file("m.eml")));
  EXPECT_TRUE(throwing.counts().empty());
}

}  // namespace
}  // namespace email
