/*
 * Exercises the Windows-1252 conversions against iconv: known and unknown charsets, invalid or
 * unmappable input, a full round trip through UTF-8, and the ASCII-only case helpers.
 */
#include "common/Cp1252.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp1252, ConvertsKnownCharsets) {
  bool known = false;
  EXPECT_EQ(common::toCp1252("Caf\xE9", "ISO-8859-1", &known), "Caf\xE9");
  EXPECT_TRUE(known);
  // The charset name is lowercase here, which iconv accepts. The UTF-8 euro sign maps to 0x80.
  EXPECT_EQ(common::toCp1252("Caf\xC3\xA9 \xE2\x82\xAC", "utf-8", &known), "Caf\xE9 \x80");
  EXPECT_EQ(common::toCp1252("x\x80y", "windows-1252", &known), "x\x80y");
}

TEST(Cp1252, UnknownCharsetKeepsBytes) {
  bool known = true;
  EXPECT_EQ(common::toCp1252("caf\xE9", "x-no-such-set", &known), "caf\xE9");
  EXPECT_FALSE(known);
}

TEST(Cp1252, BadInputBecomesQuestionMarks) {
  // An invalid UTF-8 byte and a character Windows-1252 lacks.
  std::string s = common::toCp1252("a\xFF" "b", "UTF-8");
  EXPECT_EQ(s, "a?b");
  // Only asserts that something came out and that the raw lead byte was not copied. Whether the
  // result is "?" or a substitute is left open.
  std::string t = common::utf8ToCp1252("\xE4\xB8\x80");  // a CJK character
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.find('\xE4'), std::string::npos);
}

TEST(Cp1252, Utf8RoundTrip) {
  std::string all;
  // Covers every byte from the blank up, except the ones skipped below.
  for (int c = 0x20; c < 0x100; ++c) {
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) continue;  // unassigned
    all += static_cast<char>(c);
  }
  EXPECT_EQ(common::utf8ToCp1252(common::cp1252ToUtf8(all)), all);
}

TEST(Cp1252, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(common::asciiUpper("abc\xE9z1"), "ABC\xE9Z1");
  EXPECT_EQ(common::asciiLower("ABC\xC9Z"), "abc\xC9z");
  EXPECT_TRUE(common::startsWithNoCase("SUBJECTLINE", "subject"));
  EXPECT_FALSE(common::startsWithNoCase("Subj", "subject"));
  EXPECT_TRUE(common::equalsNoCase("Filter", "FILTER"));
}

}  // namespace
