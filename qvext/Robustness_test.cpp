// Random, truncated and deeply nested messages through every entry point:
// no crash, no sanitizer report, only the documented results.
#include <gtest/gtest.h>

#include <random>

#include "common/testing/TempDir.h"
#include "qvext/ContentCheck.h"
#include "qvext/AddressBook.h"
#include "qvext/HtmlFilters.h"
#include "qvext/Regex.h"
#include "qvext/SlotTable.h"
#include "qvext/WebBug.h"
#include "common/testing/CpuTime.h"
#include "qvext/testing/TraceCapture.h"

namespace {

// First seed: a multipart message with text before the first boundary, a boundary line followed by
// extra bytes, a base64 HTML part and text after the closing boundary. Second: an encoded-word
// subject, a quoted To with a comma, and a uuencoded block. Third: a leading "+OK" line and a
// message/rfc822 part holding a second message.
const char* const kSeedMessages[] = {
    "Subject: first\r\nFrom: a@b.c\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\npre\r\n--XX\r\n"
    "Content-Type: text/plain\r\n\r\nhello there\r\n--XXjunk\r\nContent-Type: text/html\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nPGh0bWw+PGJvZHk+PGltZyBzcmM9Imh0dHA6Ly90LmV4LmNvbS9wP2lkPTEiIGhlaWdodD0xIHdpZHRoPTE+\r\n"
    "--XX--\r\nepilogue text\r\n",
    "Subject: =?utf-8?B?w6k=?= =?iso-8859-1?q?=E9?=\r\nTo: \"a, b\" <x@y>, c@d\r\nCc: e@f\r\n\r\n"
    "<html><body style='color:#f0f0f0'><a href=x>link</a><img style=\"display:none\" src=http://x.y/z?e=1>"
    "</body></html>\r\nbegin 644 f.txt\r\nM86)C\r\n`\r\nend\r\n",
    "+OK 100 octets\r\nContent-Type: message/rfc822\r\n\r\n\r\nSubject: inner\r\n\r\n<base href=x><img src=p?u=9 "
    "height=1 width=1>\r\n",
};

class RobustnessTest : public ::testing::Test {
 protected:
  // table_ is built from env(), which uses dir_ and book_. Members are initialised in declaration
  // order, so both must stay declared before table_.
  RobustnessTest() : table_(env()) {}
  qvext::SenderCheckEnv env() {
    qvext::SenderCheckEnv e;
    e.filterFile = dir_.write("filter.cfg", "[Filter]\r\nSpam.Words=zzz,\"q q\"\r\nMailing.Lists=list@x\r\n");
    e.book = &book_;
    return e;
  }
  // Runs one text through every entry point.
  void exercise(const std::string& text) {
    // create may return anything from -1 to 10, and only a positive result is used as a slot. The
    // accessors are called only to see that they survive the text, except content and destroy,
    // which must return the slot.
    int32_t slot = table_.create(text, 1);
    ASSERT_GE(slot, -1);
    ASSERT_LE(slot, 10);
    if (slot > 0) {
      std::string out;
      EXPECT_EQ(table_.content(slot, out), slot);
      table_.headers(slot, out);
      table_.header(slot, "Subject", out);
      table_.header(slot, "recipient", out);
      table_.header(slot, "X-", out);
      table_.error(slot, out);
      EXPECT_EQ(table_.destroy(slot), slot);
    }
    // Any exception other than RegexError escapes and fails the test.
    try {
      qvext::removeHtmlTokens(text);
      qvext::removeEncodes(text);
      int32_t n = 0;
      std::string tags = qvext::getHtmlTokens(text, n);
      std::string reason, detail;
      bool written = false;
      qvext::passedHtmlRules(tags, reason);
      qvext::hasWebBug(tags, detail, written);
      EXPECT_LE(detail.size(), qvext::kWebBugDetailMax);
    } catch (const qvext::RegexError&) {
      // a match limit: the documented failure path of the exports
    }
  }
  common::testing::TempDir dir_;
  qvext::AddressBook book_;
  qvext::SlotTable table_;
  qvext::testing::TraceCapture quiet_;
};

TEST_F(RobustnessTest, TruncatedMessages) {
  for (const char* seed : kSeedMessages) {
    std::string s = seed;
    // Every prefix, from empty to the whole seed, so headers, boundaries, encoded words and base64
    // are also cut midway.
    for (size_t len = 0; len <= s.size(); ++len) exercise(s.substr(0, len));
  }
}

TEST_F(RobustnessTest, MutatedMessages) {
  // A fixed seed gives the same mutations on every run.
  std::mt19937 rng(12345);
  const char alphabet[] = "<>=\"' \r\n\t-:;/?&@.abcXYZ019+\xE9\x80\x01";
  for (int round = 0; round < 1500; ++round) {
    std::string s = kSeedMessages[static_cast<size_t>(round) % std::size(kSeedMessages)];
    int edits = 1 + static_cast<int>(rng() % 20);
    // Stops once erasing empties the text, since rng() % s.size() needs a non-empty string.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t at = rng() % s.size();
      // Each edit overwrites one byte from alphabet (sizeof - 1 leaves out its terminator), erases
      // 1 to 8 bytes, or inserts a copy of up to 40 bytes taken from elsewhere in the text.
      switch (rng() % 3) {
        case 0: s[at] = alphabet[rng() % (sizeof(alphabet) - 1)]; break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        default: s.insert(at, s.substr(rng() % s.size(), 1 + rng() % 40)); break;
      }
    }
    exercise(s);
  }
}

TEST_F(RobustnessTest, RandomBytes) {
  std::mt19937 rng(777);
  for (int round = 0; round < 500; ++round) {
    std::string s(rng() % 2000, '\0');
    for (char& c : s) c = static_cast<char>(1 + rng() % 255);  // the exports see no zero byte
    exercise(s);
  }
}

TEST_F(RobustnessTest, DeepNestingAndLongLines) {
  std::string nested;
  // 20000 levels is far beyond kMaxDepth. The message/rfc822 chain nests the same way without
  // boundaries, and the two 300000-byte texts are each a single unbroken line of '<' or '='.
  for (int i = 0; i < 20000; ++i) nested += "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
  exercise(nested);
  std::string messages;
  for (int i = 0; i < 20000; ++i) messages += "Content-Type: message/rfc822\r\n\r\n";
  exercise(messages);
  exercise("Subject: x\r\n\r\n" + std::string(300000, '<'));
  exercise("Subject: x\r\n\r\n" + std::string(300000, '='));
  std::string manyImgs = "Subject: x\r\n\r\n<html><body>";
  for (int i = 0; i < 3000; ++i) manyImgs += "<img src=http://a.b/c?d=" + std::to_string(i) + " height=1 width=9>";
  exercise(manyImgs);
}

std::string repeated(const std::string& piece, size_t size) {
  std::string s;
  // Reserving one piece more than size lets the last append, which may overshoot, go without a
  // reallocation. The result is the shortest run of whole pieces that reaches size.
  s.reserve(size + piece.size());
  while (s.size() < size) s += piece;
  return s;
}

// Every rule of the message path on hostile input, each message judged
// within a bound on the processor time of the judging thread (not the wall
// clock, which other programs on a loaded machine stretch): the whole of
// MsgCreate with the checks (parsing, the sender and content rules, the HTML
// rules and the web-bug search).
TEST_F(RobustnessTest, EveryRuleWithinItsBudget) {
  struct Case {
    const char* name;
    std::string raw;
  };
  // Each line is 413 bytes, so 200 KiB of them gives about 500 lines, each with an image tag for
  // the web-bug search.
  const std::string webBugLine = "<img src=http://a.b/" + std::string(370, 'a') + " height=1 width=1> ok\r\n";
  const std::string head = "Subject: x\r\nFrom: a@b.c\r\n\r\n";
  std::string nested;
  // The same nesting as in DeepNestingAndLongLines, here timed through create.
  for (int i = 0; i < 20000; ++i) nested += "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
  const Case cases[] = {
      {"tracking searches", head + repeated(webBugLine, 200 * 1024)},
      {"tracking searches in a page",
       head + "<html><body>\r\n" + repeated(webBugLine, 200 * 1024) + "</body></html>\r\n"},
      {"hidden images", head + "<html><body>\r\n" +
                            repeated("<img src=http://a.b/" + std::string(370, 'a') + " style=display:none x> ok\r\n",
                                     200 * 1024) +
                            "</body></html>\r\n"},
      {"unclosed encoded words", "Subject: " + repeated("=?a?Q? ", 1024 * 1024) + "\r\n\r\nbody text\r\n"},
      {"empty lines", repeated("\n", 16 * 1024 * 1024)},
      {"deep multipart nesting", nested + "leaf text\r\n"},
      {"deep message nesting", repeated("Content-Type: message/rfc822\r\n\r\n", 1024 * 1024)},
      {"many parts", "Content-Type: multipart/mixed; boundary=b\r\n\r\n" +
                         repeated("--b\r\nContent-Type: text/html\r\n\r\n<p>part text</p>\r\n", 4 * 1024 * 1024)},
      {"long header line", "Subject: " + std::string(8 * 1024 * 1024, 'x') + "\r\n\r\nbody text\r\n"},
      {"many header lines", repeated("X-Long: " + std::string(60, 'y') + "\r\n", 8 * 1024 * 1024) + "\r\nbody\r\n"},
      {"one long body line", head + std::string(8 * 1024 * 1024, 'a') + "\r\n"},
      {"unclosed tag", head + "<" + std::string(4 * 1024 * 1024, 'a') + "\r\n"},
      {"many tags", head + "<html><body>" + repeated("<b>", 2 * 1024 * 1024) + "</body></html>\r\n"},
      {"style attributes", head + repeated("<p style='color:#f0f0f0' ", 2 * 1024 * 1024) + "\r\n"},
      {"font sizes", head + repeated("<font size ", 2 * 1024 * 1024) + "\r\n"},
      {"soft line breaks", head + repeated("=\r\n", 4 * 1024 * 1024)},
      {"quoted-printable runs", head + repeated("=3D=20=0d  ", 4 * 1024 * 1024) + "\r\n"},
  };
  for (const Case& c : cases) {
    int32_t slot = 0;
    // Only this thread's processor time during create is measured. A slot that was created is
    // released before the next case.
    int64_t took = common::testing::cpuNanosOf([&] { slot = table_.create(c.raw, 1); });
    EXPECT_LT(took, common::testing::cpuBound(1, 30)) << c.name << ": " << took / 1'000'000 << " ms";
    if (slot > 0) table_.destroy(slot);
  }
}

}  // namespace

