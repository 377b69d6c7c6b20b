// Tests of the classifier's number formats and the statistics file.
#include "email/filter/ClassifierLog.h"

#include <gtest/gtest.h>

#include <ostream>

#include "common/testing/TempDir.h"

namespace email::filter {
namespace {

using common::testing::TempDir;

TEST(ClassifierLog, Secs) {
  // Zero gets ".0" added, and whole seconds keep one decimal.
  EXPECT_EQ(ClassifierLog::secs(0), "0.0");
  EXPECT_EQ(ClassifierLog::secs(16), "0.016");
  EXPECT_EQ(ClassifierLog::secs(1500), "1.5");
  EXPECT_EQ(ClassifierLog::secs(2000), "2.0");
}

TEST(ClassifierLog, Share) {
  // The widths line up at 14 characters: 100% fills them all, while 50% and 0% get blanks in
  // front.
  EXPECT_EQ(ClassifierLog::share(0.5), " 50.000000000%");
  EXPECT_EQ(ClassifierLog::share(1.0), "100.000000000%");
  EXPECT_EQ(ClassifierLog::share(0.0), "  0.000000000%");
}

struct ScoreCase {
  double x;
  const char* text;
};

// Lets gtest name a failing parameter by its expected text instead of raw bytes.
void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.text; }

class ScoreTable : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreTable, Formats) { EXPECT_EQ(ClassifierLog::score(GetParam().x), GetParam().text); }

// 100015 rounds to 1.0002, 9.99996 carries over into the next exponent, 1e-300 keeps all three
// exponent digits, and a negative mantissa keeps its sign.
INSTANTIATE_TEST_SUITE_P(Scores, ScoreTable,
                         ::testing::Values(ScoreCase{0.01, "      1E-02"}, ScoreCase{1505, "   1.505E03"},
                                           ScoreCase{0, "       0E00"}, ScoreCase{100005, "       1E05"},
                                           ScoreCase{100015, "  1.0002E05"}, ScoreCase{0.000123456, " 1.2346E-04"},
                                           ScoreCase{9.99996, "       1E01"}, ScoreCase{0.15, "    1.5E-01"},
                                           ScoreCase{1e-300, "     1E-300"}, ScoreCase{-0.5, "     -5E-01"}));

TEST(ClassifierLog, StatsLine) {
  // The expected line is put together from the field widths: each count is right-aligned in its
  // column and each score is padded to 11.
  std::string expected = " 14" + std::string("  ") + "   1500" + std::string(13, ' ') + "1450" +
                         std::string(15, ' ') + "12" + std::string(15, ' ') + "30" + std::string(7, ' ') +
                         "      2E-02" + std::string(6, ' ') + "    1.5E-01" + "\r\n";
  EXPECT_EQ(ClassifierLog::statsLine(14, 1500, 1450, 12, 30, 0.02, 0.15), expected);
}

TEST(ClassifierLog, StatsFileHeaderOnceAndNothingWithoutWords) {
  TempDir dir;
  std::string path = dir.file("nn.dat");
  // When both present counts are zero, the file is not even created.
  ClassifierLog::appendStats(path, 1, 10, 10, 0, 0, 0.01, 0.01);
  EXPECT_FALSE(std::filesystem::exists(path));
  ClassifierLog::appendStats(path, 1, 10, 10, 1, 0, 0.01, 0.01);
  ClassifierLog::appendStats(path, 2, 10, 10, 0, 3, 0.01, 0.01);
  std::string text = dir.read("nn.dat");
  // The header shows up only once, before the first line, even though two lines were appended.
  EXPECT_EQ(text, std::string(ClassifierLog::kStatsHeader) + "\r\n" +
                      ClassifierLog::statsLine(1, 10, 10, 1, 0, 0.01, 0.01) +
                      ClassifierLog::statsLine(2, 10, 10, 0, 3, 0.01, 0.01));
}

}  // namespace
}  // namespace email::filter
