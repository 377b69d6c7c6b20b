/*
 * Checks readNumberSetting against small config files, comparing both the value and the exact
 * reason text. It also checks which keys isNumberSetting knows. The cases cover a negative number,
 * a leading blank in the value, trailing garbage, an empty value, a blank before "=" and an absent
 * key.
 */
#include "email/util/NumberSetting.h"

#include <gtest/gtest.h>

#include "common/testing/TempDir.h"

namespace email::util {
namespace {

TEST(NumberSetting, ReadsAsTheEnginesNumberReadersAndSaysWhereAnUnsetOneStands) {
  // Each case holds a file body, the expected value and the expected why; an empty why means a
  // number was read.
  struct Case {
    const char* file;
    std::optional<int> value;
    const char* why;
  } cases[] = {
      {"[Advanced]\nPOP3.Port=15120\n", 15120, ""},
      {"[Advanced]\npop3.port=-1\n", -1, ""},
      {"[Advanced]\nPOP3.Port= 15122\n", std::nullopt,
       "POP3.Port is not a number: \"POP3.Port= 15122\" (Quelvane.cfg line 2)"},
      {"[Advanced]\nPOP3.Port=15x\n", std::nullopt, "POP3.Port is not a number: \"POP3.Port=15x\" (Quelvane.cfg line 2)"},
      {"[Advanced]\nPOP3.Port=\n", std::nullopt, "POP3.Port is empty: \"POP3.Port=\" (Quelvane.cfg line 2)"},
      {"[Advanced]\n\nPOP3.Port = 15121\n", std::nullopt,
       "POP3.Port is not set: \"POP3.Port = 15121\" (Quelvane.cfg line 3) is not taken (the blank before \"=\" is "
       "part of its key)"},
      {"[Advanced]\nPOP3.Enable=yes\n", std::nullopt, "POP3.Port is not set"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so no file is left over from the one before.
    common::testing::TempDir dir;
    dir.write("Quelvane.cfg", c.file);
    // Whatever ConfigTokens prints to stdout while reading is captured and dropped, so it does not
    // mix into the test output.
    testing::internal::CaptureStdout();
    ConfigTokens ct(dir.file("Quelvane.cfg"));
    testing::internal::GetCapturedStdout();
    NumberReading r = readNumberSetting(ct, "POP3.Port");
    EXPECT_EQ(r.value, c.value) << c.file;
    std::string why = r.why;
    // The file as listed: the folder in front is the test's own.
    const std::string folder = dir.str() + "/";
    // Messages carry the file's full path. Every occurrence of the temp folder is removed so the
    // result compares to a plain "Quelvane.cfg".
    for (size_t at; (at = why.find(folder)) != std::string::npos;) why.erase(at, folder.size());
    EXPECT_EQ(why, c.why) << c.file;
  }
}

TEST(NumberSetting, KnowsTheSettingsTheEngineReadsAsNumbers) {
  EXPECT_TRUE(isNumberSetting("POP3.Port"));
  EXPECT_TRUE(isNumberSetting("imap.frequency"));
  EXPECT_TRUE(isNumberSetting("Max.Messages"));
  EXPECT_FALSE(isNumberSetting("RetrainBAO.Time"));
  EXPECT_FALSE(isNumberSetting("Arrays.Location"));
}

}  // namespace
}  // namespace email::util
