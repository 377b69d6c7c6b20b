/*
 * Builds small settings files in a fresh temporary directory and checks what ConfigTokens makes of
 * them: lookups, conversions, notices and the memory it needs. Each test writes its files, hands
 * their paths to the constructor as one comma-separated list, and captures stdout, because the
 * constructor prints one line per file. Then it queries the getters, notices(), find(),
 * shownLine() and firstComplaint(). The table tests write one line per row, keyed by the row's
 * index, so a failing key points straight back at its row.
 */
#include "email/util/ConfigTokens.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/testing/PeakMemory.h"
#include "common/testing/TempDir.h"

namespace email::util {
namespace {

// Each test gets its own TempDir; dir_.write returns the path of the file it wrote, and that path
// is what goes into the file list and the expected log lines.
class ConfigFiles : public ::testing::Test {
 protected:
  common::testing::TempDir dir_;
};

// a.cfg mixes CR LF, LF and a bare CR ("no equals sign here\r"); Shared=from-a must still be
// found, so a bare CR ends a line.
TEST_F(ConfigFiles, ReadsTheFilesInOrderAndTheFirstMatchWins) {
  std::string a = dir_.write("a.cfg",
                             "[System]\r\n"
                             "  POP3.Port=1110  \r\n"
                             "# Comment=1\r\n"
                             "   # Indented=1\n"
                             "no equals sign here\r"
                             "Shared=from-a\n"
                             "Shared=second-line\n"
                             "Spaced = 110\n"
                             "Late=1= 2\n");
  std::string b = dir_.write("b.cfg", "[Filter]\nshared=from-b\nOnlyB=bee\n");
  testing::internal::CaptureStdout();
  // The list ends with ",": the empty item after it adds no log line, as the captured output
  // shows.
  ConfigTokens ct(a + "," + b + ",");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Loaded : " + a + "\nLoaded : " + b + "\n");
  // The line was "  POP3.Port=1110  ": the whole line is trimmed first, and the key is matched
  // without case.
  EXPECT_EQ(ct.getIntParam("pop3.port"), 1110);
  // "Shared" stands twice in a.cfg and once (as "shared") in b.cfg; the first line of the first
  // file wins.
  EXPECT_EQ(ct.getStringParam("SHARED"), "from-a");
  EXPECT_EQ(ct.getStringParam("OnlyB"), "bee");
  // A "#" line is skipped even when indented, since the line is trimmed before the check.
  EXPECT_EQ(ct.getStringParam("Comment"), std::nullopt);
  EXPECT_EQ(ct.getStringParam("Indented"), std::nullopt);
  EXPECT_EQ(ct.getStringParam("[System]"), std::nullopt);
  // The key is the text before the first "=", untrimmed.
  EXPECT_EQ(ct.getIntParam("Spaced"), -1);
  EXPECT_EQ(ct.getStringParam("Spaced "), "110");
  EXPECT_THROW(ct.getIntParam("Spaced "), NumberFormatError);
  // Only the first "=" splits, so "Late=1= 2" has the key "Late" and keeps "= 2" in its value.
  EXPECT_EQ(ct.getStringParam("Late"), "1= 2");
}

// The missing file comes first in the list; its notice is printed and reading goes on with the
// next file.
TEST_F(ConfigFiles, AMissingFileIsReportedAndTheOthersStillRead) {
  std::string a = dir_.write("a.cfg", "Key=value\n");
  std::string missing = dir_.file("missing.cfg");
  testing::internal::CaptureStdout();
  ConfigTokens ct(missing + "," + a);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\r\n\r\n\t Could not find [ " + missing + " ]\nLoaded : " + a + "\n");
  EXPECT_EQ(ct.getStringParam("key"), "value");
}

// raw is the value written after "K<i>="; text is what getStringParam must give, and yes is what
// getBoolParam must give.
struct ValueCase {
  const char* raw;
  std::optional<std::string> text;
  bool yes;
};

// Row one: quotes become blanks, giving " Jane Doe , second"; ", " and " ," become ",", and
// trimming leaves "Jane Doe,second". In "a,  b" only one blank goes. "01" is false because only
// "1" exactly counts. " yes" gives the text "yes" but false, because the boolean reads the raw
// value, which begins with a blank.
TEST_F(ConfigFiles, ValueConversions) {
  const ValueCase cases[] = {
      {"\"Jane Doe\", second", "Jane Doe,second", false},
      {"a ,b, c", "a,b,c", false},
      {"a,  b", "a, b", false},
      {"", "", false},
      {"yes", "yes", true},
      {"Yes", "Yes", true},
      {"TRUE", "TRUE", true},
      {"y", "y", true},
      {"1", "1", true},
      {"no", "no", false},
      {"0", "0", false},
      {"01", "01", false},
      {" yes", "yes", false},
  };
  std::string text;
  // Row i becomes line "K<i>=raw", so row and key share an index.
  for (size_t i = 0; i < std::size(cases); ++i) text += "K" + std::to_string(i) + "=" + cases[i].raw + "\n";
  testing::internal::CaptureStdout();
  ConfigTokens ct(dir_.write("v.cfg", text));
  // The captured "Loaded" line is dropped; this test checks only values.
  testing::internal::GetCapturedStdout();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].raw);
    EXPECT_EQ(ct.getStringParam("K" + std::to_string(i)), cases[i].text);
    EXPECT_EQ(ct.getBoolParam("K" + std::to_string(i)), cases[i].yes);
  }
  EXPECT_FALSE(ct.getBoolParam("Absent"));
}

struct NumberCase {
  const char* raw;
  // INT32_MIN and NaN are markers for "must throw NumberFormatError", not values that are read.
  int asInt;  // INT32_MIN: number-format error
  double asDouble;  // NaN: number-format error
};

TEST_F(ConfigFiles, NumbersAndNumberFormatErrors) {
  const double bad = std::nan("");
  // "" is -1 for both getters; " 110" throws as an int but reads as 110.0 as a double;
  // "99999999999" does not fit 32 bits; "1e999" overflows to infinity and is refused; "1e-999"
  // underflows to 0 and is accepted.
  const NumberCase cases[] = {
      {"", -1, -1.0},
      {"42", 42, 42.0},
      {"-7", -7, -7.0},
      {" 110", INT32_MIN, 110.0},
      {"1.5", INT32_MIN, 1.5},
      {"2e3", INT32_MIN, 2000.0},
      {"abc", INT32_MIN, bad},
      {"-", INT32_MIN, bad},
      {"99999999999", INT32_MIN, 99999999999.0},
      // Beyond the doubles' range: infinity is no number.
      {"1e999", INT32_MIN, bad},
      {"-1e999", INT32_MIN, bad},
      {"1e-999", INT32_MIN, 0.0},
  };
  std::string text;
  for (size_t i = 0; i < std::size(cases); ++i) text += "N" + std::to_string(i) + "=" + cases[i].raw + "\n";
  testing::internal::CaptureStdout();
  ConfigTokens ct(dir_.write("n.cfg", text));
  testing::internal::GetCapturedStdout();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].raw);
    std::string key = "N" + std::to_string(i);
    if (cases[i].asInt == INT32_MIN) {
      EXPECT_THROW(ct.getIntParam(key), NumberFormatError);
    } else {
      EXPECT_EQ(ct.getIntParam(key), cases[i].asInt);
    }
    if (std::isnan(cases[i].asDouble)) {
      EXPECT_THROW(ct.getDoubleParam(key), NumberFormatError);
    } else {
      EXPECT_DOUBLE_EQ(ct.getDoubleParam(key), cases[i].asDouble);
    }
  }
  EXPECT_EQ(ct.getIntParam("Absent"), -1);
  EXPECT_EQ(ct.getDoubleParam("Absent"), -1.0);
}

// Every line that no lookup takes, and every value that begins with a blank,
// is named with its file and line and the key it was probably meant for;
// lines read as written are not named, and no password is shown.
TEST_F(ConfigFiles, LinesNotTakenAreNamedWithTheKeyTheyWereMeantFor) {
  // An empty notice means the line is read as written and must not be named. A notice that starts
  // with ":" follows "line N" directly; any other follows it after a blank.
  struct Case {
    const char* line;
    const char* notice;  // "" when the line is taken as written
  } cases[] = {
      {"POP3.Port = 12113", "not taken: \"POP3.Port = 12113\": the blank before \"=\" is part of the key, so it is not "
                            "POP3.Port (write POP3.Port=12113)"},
      {"POP3.Enable\t=yes", "not taken: \"POP3.Enable\t=yes\": the blank before \"=\" is part of the key, so it is not "
                            "POP3.Enable (write POP3.Enable=yes)"},
      {"IMAP.Delay= 12", ": \"IMAP.Delay= 12\": the blank after \"=\" is part of the value of IMAP.Delay, which then reads "
                         "as no number and as \"no\" (write IMAP.Delay=12)"},
      {"POP3.Port 12113", "not taken: it has no \"=\""},
      {"=12113", "not taken: \"=12113\" has no key before \"=\""},
      {"imap.delay=13", "not taken: \"imap.delay=13\": IMAP.Delay stands already in "},
      {"IMAP.PassWord = hunter2", "not taken: \"IMAP.PassWord =...\": the blank before \"=\" is part of the key, so it is "
                                  "not IMAP.PassWord (write IMAP.PassWord=...)"},
      {"HOTMAIL.PassWord= hunter2", ": \"HOTMAIL.PassWord=...\": the blank after \"=\" is part of the value of "
                                    "HOTMAIL.PassWord, which then reads as no number and as \"no\" (write HOTMAIL.PassWord=...)"},
      {"IMAP.Frequency=ten", ""},
      {"Late=1= 2", ""},
      {"Ignore.Words=", ""},
      {"# Commented = out", ""},
      {"[Advanced]", ""},
  };
  std::string text;
  // Lines end in CR LF, so case k (from 0) stands at line k+1 of a.cfg.
  for (const auto& c : cases) text += std::string(c.line) + "\r\n";
  const std::string a = dir_.write("a.cfg", text);
  // A key again in another file or section: another program may read that
  // one; again in the same section: nobody does.
  const std::string b = dir_.write("b.cfg", "[Filter]\nIMAP.Frequency=5\nX.Key=1\n[Other]\nX.Key=2\nx.key=3\n");
  testing::internal::CaptureStdout();
  ConfigTokens ct(a + "," + b);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loaded : " + a + "\nLoaded : " + b + "\n");
  std::string all;
  for (const auto& n : ct.notices()) all += n + "\n";
  int lineNo = 0;
  size_t named = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ++lineNo;
    const std::string at = a + " line " + std::to_string(lineNo);
    if (*c.notice) {
      ++named;
      EXPECT_NE(all.find(at + (c.notice[0] == ':' ? "" : " ") + c.notice), std::string::npos) << all;
    } else {
      EXPECT_EQ(all.find(at + " "), std::string::npos) << all;
      EXPECT_EQ(all.find(at + ":"), std::string::npos) << all;
    }
  }
  EXPECT_NE(all.find(a + " line 6 not taken: \"imap.delay=13\": IMAP.Delay stands already in line 3, which counts"),
            std::string::npos) << all;
  EXPECT_NE(all.find(b + " line 6 not taken: \"x.key=3\": X.Key stands already in line 5, which counts"),
            std::string::npos) << all;
  EXPECT_EQ(all.find(b + " line 2"), std::string::npos) << all;
  EXPECT_EQ(all.find(b + " line 5"), std::string::npos) << all;
  EXPECT_EQ(ct.notices().size(), named + 1) << all;
  // Both password lines are named, yet their values show only as "...".
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  // The key rule stays: the lines are read as before.
  EXPECT_EQ(ct.getIntParam("POP3.Port"), -1);
  EXPECT_EQ(ct.getStringParam("POP3.Port "), "12113");
  EXPECT_THROW(ct.getIntParam("IMAP.Delay"), NumberFormatError);
  const ConfigEntry* e = ct.find("imap.frequency");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->file, nullptr);
  EXPECT_EQ(*e->file, a);
  EXPECT_EQ(e->line, 9);
  EXPECT_EQ(ConfigTokens::shownLine(*e), "IMAP.Frequency=ten");
  // The second call about the same entry answers false.
  EXPECT_TRUE(ct.firstComplaint(*e));
  EXPECT_FALSE(ct.firstComplaint(*e));
}

// A file that ends in one very long section name followed by thousands of
// short lines: the name is held once, not once for every line under it, and
// the reader's memory stays within a few MB and a small multiple of the file.
TEST_F(ConfigFiles, ALongSectionNameOverManyLinesIsHeldOnce) {
  const std::string head = "[System]\nPOP3.Port=1110\n[" + std::string(64 * 1024, 'S') + "]\n";
  std::string same = head, distinct = head;
  // 21845 lines of "a=\n" make 65535 bytes. One copy of the name per line would be 21845 × 64 KiB,
  // about 1.4 GB.
  for (int i = 0; i < 21845; ++i) {
    same += "a=\n";
    distinct += "k" + std::to_string(i) + "=\n";
  }
  const struct {
    const char* shape;
    std::string text;
    size_t notices;  // each line of a key its section holds already is named
  } cases[] = {
      {"one key again and again", same, 21844},
      {"a key of its own on each line", distinct, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    const std::string path = dir_.write("Quelvane.cfg", c.text);
    auto work = [&] {
      testing::internal::CaptureStdout();
      ConfigTokens ct(path);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(ct.getIntParam("POP3.Port"), 1110);
      // The entries are POP3.Port plus the 21845 lines; [System] and the long section line are not
      // entries.
      EXPECT_EQ(ct.entries().size(), 21846u);
      EXPECT_EQ(ct.notices().size(), c.notices);
      const ConfigEntry* last = &ct.entries().back();
      // The section name is kept in lower case, so the 'S' characters come back as 's'.
      EXPECT_EQ(*last->section, std::string(64 * 1024, 's'));
      EXPECT_EQ(last->line, 3 + 21845);
    };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the reader's memory
    size_t grew = common::testing::PeakGrowth(work);
    // For "same" the file is about 131 KB, so the bound is about 4.2 MB + 4 MiB, far below 1.4 GB.
    EXPECT_LT(grew, 32 * c.text.size() + (4u << 20)) << grew << " bytes for a file of " << c.text.size();
#else
    work();
#endif
  }
}

}  // namespace
}  // namespace email::util
