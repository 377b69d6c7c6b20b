/*
 * Tests buildModel, showModel and settingValue against an installation folder made fresh for each
 * test. Installation writes the three settings files, an empty Frequent.Words line and a model
 * folder, and points the message-rules bridge at the library named by QV_FAKE_QVEXT_PATH. The
 * build test trains from two folders, loads the saved model back through ModelFile and checks its
 * counts, the rewritten vocabulary line and the summary that show prints. The other tests cover a
 * folder with no messages, the exit statuses for bad model files, and settings read the way the
 * engine reads them.
 */
#include "email/retrain/ModelTool.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/testing/TempDir.h"
#include "email/filter/BooleanArrays.h"
#include "email/filter/ModelFile.h"
#include "email/filter/QvextBridge.h"

namespace email::retrain {
namespace {

using common::testing::TempDir;

// Arrays.Location names model/Quelvane.bao, the file the build test loads back.
// WordCount.Threshhold=1 means a word must be seen more than once to enter the vocabulary.
struct Installation {
  TempDir dir;
  Installation() {
    dir.write("Quelvane.cfg", "[System]\nArrays.Location=model/Quelvane.bao\nRetrainBAO.Location=Retrain\n"
                              "WordCount.Threshhold=1\n");
    dir.write("Quelvane.dat", "[Words]\nFrequent.Words=\n");
    dir.write("filter.cfg", "[Filter]\n");
    dir.mkdir("model");
    // The bridge is set up here, before any tool call reads a message.
    filter::QvextBridge::setApiForTesting(nullptr);
    filter::QvextBridge::setLibraryPath(QV_FAKE_QVEXT_PATH);
  }
};

// The message is a minimal CRLF one: headers, a blank line, then a body. Only the subject changes,
// so each message adds its own words.
std::string message(const std::string& subject) {
  return "From: someone@example.org\r\nSubject: " + subject + "\r\n\r\nHello there.\r\n";
}

TEST(ModelTool, BuildsVocabularyAndModelFromTwoFolders) {
  Installation inst;
  inst.dir.write("corpus/good/1.txt", message("meeting agenda"));
  inst.dir.write("corpus/good/2.txt", message("meeting minutes"));
  // This 600,000-byte file has no headers, but it still counts as a good message, which makes
  // three in all.
  inst.dir.write("corpus/good/big.txt", std::string(600'000, 'x'));
  inst.dir.write("corpus/junk/1.txt", message("cheap pills"));
  std::ostringstream out, err;
  ASSERT_EQ(buildModel(inst.dir.str(), inst.dir.file("corpus/good"), inst.dir.file("corpus/junk"), out, err), 0)
      << err.str();
  filter::BooleanArrays m = filter::ModelFile::load(inst.dir.file("model/Quelvane.bao"));
  EXPECT_EQ(m.numNoSpamEmails, 3);
  EXPECT_EQ(m.numSpamEmails, 1);
  std::string words;
  for (const auto& w : m.frequentWords) words += (words.empty() ? "" : ",") + w;
  // The vocabulary line is written back with CRLF line ends and holds the model's words in the
  // model's order, joined by commas. Quelvane.dat and the model therefore name the same words.
  EXPECT_EQ(inst.dir.read("Quelvane.dat"), "[Words]\r\nFrequent.Words=" + words + "\r\n");
  // "meeting" is seen twice (over the threshold of 1), "cheap" once (not).
  auto at = std::find(m.frequentWords.begin(), m.frequentWords.end(), "meeting");
  ASSERT_NE(at, m.frequentWords.end()) << words;
  // count takes the word's index in frequentWords. Called with false it gives 2, one for each good
  // message whose subject holds "meeting".
  EXPECT_EQ(m.count(static_cast<int32_t>(at - m.frequentWords.begin()), false), 2);
  EXPECT_EQ(std::find(m.frequentWords.begin(), m.frequentWords.end(), "cheap"), m.frequentWords.end());
  EXPECT_TRUE(inst.dir.exists("corpus/good/big.txt"));  // source folders are never trimmed

  std::ostringstream shown, showErr;
  // An empty path makes showModel use the model at Arrays.Location.
  EXPECT_EQ(showModel(inst.dir.str(), "", shown, showErr), 0);
  EXPECT_NE(shown.str().find("Good messages: 3\nJunk messages: 1\nVocabulary: " +
                             std::to_string(m.frequentWords.size()) + " words\n"),
            std::string::npos)
      << shown.str();
}

// An empty junk folder makes buildModel return 1 with a line on err and write no model file. A
// folder that does not exist also gives 1.
TEST(ModelTool, RefusesAFolderWithoutMessages) {
  Installation inst;
  inst.dir.write("corpus/good/1.txt", message("meeting agenda"));
  inst.dir.mkdir("corpus/junk");
  std::ostringstream out, err;
  EXPECT_EQ(buildModel(inst.dir.str(), inst.dir.file("corpus/good"), inst.dir.file("corpus/junk"), out, err), 1);
  EXPECT_NE(err.str().find("junk folder gave no message"), std::string::npos) << err.str();
  EXPECT_FALSE(inst.dir.exists("model/Quelvane.bao"));
  EXPECT_EQ(buildModel(inst.dir.str(), inst.dir.file("corpus/none"), inst.dir.file("corpus/junk"), out, err), 1);
}

// A missing file gives 4 and a file that is not a model gives 2. Either way the engine's line
// appears on err.
TEST(ModelTool, ShowGivesTheEngineStatusOfABadModelFile) {
  Installation inst;
  inst.dir.write("model/text.bao", "not a model");
  struct Case {
    std::string path;
    int status;
  } cases[] = {{inst.dir.file("model/missing.bao"), 4}, {inst.dir.file("model/text.bao"), 2}};
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(showModel(inst.dir.str(), c.path, out, err), c.status) << c.path;
    EXPECT_FALSE(err.str().empty());
  }
}

// The lowercase key in Quelvane.cfg still matches and its trailing blank is trimmed. The value
// wins over the same key in Quelvane.dat. A key in no file gives nullopt.
TEST(ModelTool, SettingsAreReadAsTheEngineReadsThem) {
  TempDir dir;
  dir.write("Quelvane.cfg", "[System]\narrays.location=Quelvane.bao \nPOP3.Port=1110\n");
  dir.write("Quelvane.dat", "[Words]\nArrays.Location=not.this.one\n");
  dir.write("filter.cfg", "[Filter]\n");
  EXPECT_EQ(settingValue(dir.str(), "Arrays.Location"), "Quelvane.bao");
  EXPECT_EQ(settingValue(dir.str(), "pop3.port"), "1110");
  EXPECT_EQ(settingValue(dir.str(), "RetrainBAO.Location"), std::nullopt);
}

TEST(ModelTool, ANumberSettingTheEngineCannotReadIsNotSet) {
  // The engine takes no key with a blank before "=", and reads a value that
  // begins with a blank as no number.
  for (const char* line : {"POP3.Port = 15121", "POP3.Port= 15122"}) {
    TempDir dir;
    dir.write("Quelvane.cfg", std::string("[Advanced]\n") + line + "\nIMAP.Host= mail.example\n");
    dir.write("Quelvane.dat", "[Words]\n");
    dir.write("filter.cfg", "[Filter]\n");
    std::string why;
    EXPECT_EQ(settingValue(dir.str(), "POP3.Port", &why), std::nullopt) << line;
    EXPECT_NE(why.find("Quelvane.cfg line 2"), std::string::npos) << why;
    // A text setting keeps the engine's text reading.
    EXPECT_EQ(settingValue(dir.str(), "IMAP.Host"), "mail.example");
  }
}

}  // namespace
}  // namespace email::retrain
