/*
 * Tests the reader on inline text and on files: section and key lookup without case where the
 * first line wins, whole-number parsing with its fallbacks, keys that stand before any section,
 * values holding '=' or great length, and defaults when the file is missing.
 */
#include "common/IniFile.h"

#include <gtest/gtest.h>

#include "common/testing/TempDir.h"

namespace {

TEST(IniFile, SectionsAndKeysWithoutCase) {
  common::IniFile ini = common::IniFile::parse(
      "; comment\r\n[Filter]\r\nSpam.Words = \"cheap pills\", viagra \r\nspam.words=second\r\n"
      "[SYSTEM]\nAddrBook.Frequency=15\nBad=12x\nEmpty=\n");
  // The first Spam.Words line wins over the lower-case second one; quotes and inner blanks are
  // kept and the trailing blank is trimmed.
  EXPECT_EQ(ini.getString("filter", "SPAM.WORDS", "d"), "\"cheap pills\", viagra");
  EXPECT_EQ(ini.getInt("System", "addrbook.frequency", 60), 15);
  EXPECT_EQ(ini.getInt("System", "Bad", 60), 60);
  EXPECT_EQ(ini.getInt("System", "Empty", 60), 60);
  EXPECT_EQ(ini.getString("System", "Missing", "def"), "def");
  EXPECT_EQ(ini.getString("Other", "Spam.Words", "def"), "def");
  // An empty value is present for getString, though getInt falls back to its default for it.
  EXPECT_EQ(ini.getString("System", "Empty", "def"), "");
}

TEST(IniFile, KeysBeforeAnySectionAreIgnored) {
  // "a=1" lies before any section line, so it does not belong to S, and a line without '=' is
  // skipped.
  common::IniFile ini = common::IniFile::parse("a=1\n[S]\nb=2\nno equals sign\n");
  EXPECT_FALSE(ini.value("S", "a").has_value());
  EXPECT_EQ(ini.value("S", "b"), "2");
}

TEST(IniFile, ValueKeepsEqualsSignsAndLength) {
  std::string longValue(100000, 'x');
  common::IniFile ini = common::IniFile::parse("[S]\nk=a=b\nlong=" + longValue + "\n");
  EXPECT_EQ(ini.getString("S", "k", ""), "a=b");
  EXPECT_EQ(ini.getString("S", "long", ""), longValue);
}

TEST(IniFile, MissingFileGivesDefaults) {
  common::testing::TempDir dir;
  std::string missing = dir.file("none.cfg");
  EXPECT_FALSE(common::IniFile::load(missing).has_value());
  EXPECT_EQ(common::IniFile::readInt(missing, "SYSTEM", "AddrBook.Frequency", 60), 60);
  std::string file = dir.write("q.cfg", "[SYSTEM]\r\nAddrBook.Frequency=-5\r\n");
  EXPECT_EQ(common::IniFile::readInt(file, "system", "AddrBook.Frequency", 60), -5);
}

}  // namespace
