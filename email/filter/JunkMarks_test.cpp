// Tests of the marks: score texts, display scaling, the header's place and
// the subject tag.
#include "email/filter/JunkMarks.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>

#include "common/testing/CpuTime.h"
#include "email/util/Rfc2047.h"

namespace email::filter {
namespace {

// Each case pairs a score with the exact text formatScore must give. The table brackets the
// plain-decimal range on both ends: 9999999.0 stays plain while 1.0E7 switches to exponent form,
// and 0.001 stays plain while 0.0009 becomes "9.0E-4".
struct NumberCase {
  double x;
  const char* text;
};

// gtest finds this PrintTo by argument-dependent lookup, so a failing parameter is named by its
// expected text rather than by raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.text; }

class NumberTable : public ::testing::TestWithParam<NumberCase> {};

// The comparison is of whole strings, so a sign on zero ("-0.0" against "0.0") and the kept ".0"
// of whole numbers are both checked.
TEST_P(NumberTable, FormatScore) { EXPECT_EQ(JunkMarks::formatScore(GetParam().x), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberTable,
    ::testing::Values(NumberCase{1.0, "1.0"}, NumberCase{1505.0, "1505.0"}, NumberCase{0.25, "0.25"},
                      NumberCase{0.15, "0.15"}, NumberCase{1.0 / 3, "0.3333333333333333"},
                      NumberCase{9999999.0, "9999999.0"}, NumberCase{1.0e7, "1.0E7"},
                      NumberCase{12345678.0, "1.2345678E7"}, NumberCase{0.001, "0.001"}, NumberCase{0.0009, "9.0E-4"},
                      NumberCase{0.0001, "1.0E-4"}, NumberCase{1e-300, "1.0E-300"}, NumberCase{-0.0, "-0.0"},
                      NumberCase{0.0, "0.0"}, NumberCase{-2.5, "-2.5"},
                      NumberCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      NumberCase{-std::numeric_limits<double>::infinity(), "-Infinity"},
                      NumberCase{std::numeric_limits<double>::infinity(), "Infinity"}));

// With junk 0.0 on every call, each mark multiplies the good score by the next factor. The eighth
// message wraps back to factor 1, so the position cycles through all seven factors.
TEST(JunkMarks, RuleAcceptedMessagesCycleThroughFactors) {
  JunkMarks marks;
  std::vector<std::string> values;
  for (int i = 0; i < 8; ++i) {
    util::Message msg = util::Message::parse("From: a\r\n\r\n");
    double j = 0.0, g = 1.0;
    // j and g are reset on each round because mark writes the scaled scores back into them;
    // carried over, the factors would compound.
    values.push_back(marks.mark(msg, j, g));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"0.0 / 1.0", "0.0 / 3.0", "0.0 / 5.0", "0.0 / 7.0", "0.0 / 9.0",
                                              "0.0 / 11.0", "0.0 / 13.0", "0.0 / 1.0"}));
  // A new object starts again at position 0, so each owner keeps its own cycle.
  JunkMarks fresh;
  EXPECT_EQ(fresh.currRetCodeMult(), 0);
}

// Trace: the first call (junk 0.0) uses factor 1 and moves to position 1. Junk 1505.0 beside good
// 0.0 then takes factor 3, giving 4515.0 at position 2. 0.6 / 0.4 has no zero and moves nothing.
// With both scores zero, both branches fire (factors 5 and 7), so the position jumps by two while
// the zeros stay 0.0.
TEST(JunkMarks, ScalingMovesOnlyBesideAZero) {
  JunkMarks marks;
  double j = 0.0, g = 1.0;
  marks.scale(j, g);  // position 1
  j = 1505.0, g = 0.0;
  marks.scale(j, g);
  EXPECT_EQ(JunkMarks::headerValue(j, g), "4515.0 / 0.0");
  EXPECT_EQ(marks.currRetCodeMult(), 2);
  j = 0.6, g = 0.4;
  marks.scale(j, g);
  EXPECT_EQ(JunkMarks::headerValue(j, g), "0.6 / 0.4");
  EXPECT_EQ(marks.currRetCodeMult(), 2);
  j = 0.0, g = 0.0;
  marks.scale(j, g);
  EXPECT_EQ(JunkMarks::headerValue(j, g), "0.0 / 0.0");
  EXPECT_EQ(marks.currRetCodeMult(), 4);
}

// The lowercase spelling still decides where the new line goes, because names are matched without
// case. The new line is always spelled "X-JunkStats".
TEST(JunkMarks, HeaderGoesAfterTheLastJunkStatsLine) {
  for (const char* name : {"X-JunkStats", "x-junkstats"}) {
    util::Message msg = util::Message::parse(std::string("From: a\r\n") + name + ": 1 / 2\r\nTo: b\r\n\r\nbody");
    JunkMarks::addJunkStats(msg, "0.15 / 0.02");
    EXPECT_EQ(msg.headerText(), std::string("From: a\r\n") + name + ": 1 / 2\r\nX-JunkStats: 0.15 / 0.02\r\nTo: b\r\n");
  }
  // There is no X-JunkStats line here, so the value goes after the last header line. toString
  // gives back the leading "+OK" status line and the ".\r\n" terminator unchanged.
  util::Message plain = util::Message::parse("+OK 5 octets\r\nFrom: a\r\n\r\nbody\r\n.\r\n");
  JunkMarks::addJunkStats(plain, "0.0 / 1.0");
  EXPECT_EQ(plain.toString(), "+OK 5 octets\r\nFrom: a\r\nX-JunkStats: 0.0 / 1.0\r\n\r\nbody\r\n.\r\n");
}

TEST(JunkMarks, SubjectTag) {
  util::Message hello = util::Message::parse("Subject: Hello\r\nFrom: a\r\n\r\n");
  JunkMarks::tagSubject(hello, false, 0.15, 0.02);
  EXPECT_EQ(hello.headerLine(0), "Subject: SPAM: Hello");
  util::Message none = util::Message::parse("From: a\r\n\r\n");
  JunkMarks::tagSubject(none, false, 0.15, 0.02);
  EXPECT_EQ(none.headerLine(none.headerCount() - 1), "Subject: SPAM: ");
  util::Message rule = util::Message::parse("Subject: Hello\r\n\r\n");
  JunkMarks::tagSubject(rule, true, 1505.0, 0.0);
  EXPECT_EQ(rule.headerLine(0), "Subject: x-SPAM: Hello");
  util::Message scored = util::Message::parse("Subject: Hello\r\n\r\n");
  JunkMarks::tagSubject(scored, true, 0.15, 0.02);
  EXPECT_EQ(scored.headerLine(0), "Subject: SPAM: Hello");
}

// The tag pushes this long ISO-8859-1 encoded word past 76 characters, so the field must be
// folded. The loop measures every physical line, the first including "Subject: ", and decoding
// must still give the original words behind "SPAM: ".
TEST(JunkMarks, EncodedSubjectFoldedAndDecodable) {
  util::Message msg = util::Message::parse(
      "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_dem_sch=F6nen_S=FCden_und_viele_weitere_W=F6rter_hier?=\r\n\r\n");
  JunkMarks::tagSubject(msg, false, 0.2, 0.01);
  const std::string line(msg.headerLine(0));
  size_t start = 0;
  while (true) {
    size_t end = line.find("\r\n", start);
    // When no CR LF is left, the last piece is measured up to the end of the field.
    EXPECT_LE((end == std::string::npos ? line.size() : end) - start, 76u) << line;
    if (end == std::string::npos) break;
    start = end + 2;
  }
  EXPECT_EQ(msg.getDecodedSubject(), "SPAM: Gr\xFC\xDF" "e aus dem sch\xF6nen S\xFC" "den und viele weitere W\xF6rter hier");
}


// What learns from stored mail reads it without the marks: the engine's
// X-JunkStats line and, on junk, a leading tag go, nothing else does.
TEST(JunkMarks, WithoutMarksTakesOffOnlyTheEnginesMarks) {
  // stored is the text as marked; arrived is what withoutMarks must give back.
  struct Case {
    const char* name;
    std::string stored;
    std::string arrived;
  };
  // Two cases mark the edges. When the tag's blank became a fold, the fold goes too and the
  // encoded word rejoins "Subject: ". An X-JunkStats line after the blank line belongs to the body
  // and stays, since only header lines count.
  const Case cases[] = {
      {"both marks", "From: a\r\nSubject: SPAM: cheap pills\r\nX-JunkStats: 1505.0 / 0.0\r\n\r\nbody\r\n",
       "From: a\r\nSubject: cheap pills\r\n\r\nbody\r\n"},
      {"debug tag on rule junk", "Subject: x-SPAM: Hello\r\nX-JunkStats: 4515.0 / 0.0\r\n\r\nb\r\n",
       "Subject: Hello\r\n\r\nb\r\n"},
      {"only the last stats line, any case",
       "x-junkstats : 1.0 / 2.0\r\nFrom: a\r\nX-JunkStats-Old: 5\r\nX-JUNKSTATS: 0.0 / 3.0\r\n\r\nb\r\n",
       "x-junkstats : 1.0 / 2.0\r\nFrom: a\r\nX-JunkStats-Old: 5\r\n\r\nb\r\n"},
      {"the tag's blank became a fold",
       "Subject: SPAM:\r\n =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nTo: b\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nb\r\n",
       "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\nTo: b\r\n\r\nb\r\n"},
      {"a tagged empty subject", "Subject: SPAM: \r\nTo: b\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nb\r\n",
       "Subject: \r\nTo: b\r\n\r\nb\r\n"},
      {"the tag alone", "Subject: SPAM:\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nb\r\n", "Subject: \r\n\r\nb\r\n"},
      {"only the first subject, only one tag",
       "Subject: SPAM: SPAM: twice\r\nSubject: SPAM: again\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nb\r\n",
       "Subject: SPAM: twice\r\nSubject: SPAM: again\r\n\r\nb\r\n"},
      {"the sender's own words", "Subject: Spam: folks\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nb\r\n",
       "Subject: Spam: folks\r\n\r\nb\r\n"},
      {"not at the start", "Subject: Re: SPAM: x\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nb\r\n",
       "Subject: Re: SPAM: x\r\n\r\nb\r\n"},
      {"no blank after the tag", "Subject: SPAM:x\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nb\r\n",
       "Subject: SPAM:x\r\n\r\nb\r\n"},
      {"the body keeps its lines",
       "From: a\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nX-JunkStats: 1.0 / 2.0\r\nSubject: SPAM: quoted\r\n",
       "From: a\r\n\r\nX-JunkStats: 1.0 / 2.0\r\nSubject: SPAM: quoted\r\n"},
      {"LF line ends, no body", "Subject: SPAM: hi\nX-JunkStats: 0.9 / 0.1\nTo: b", "Subject: hi\nTo: b"},
      {"a sample without a header", "alpha beta SPAM JunkStats\r\n", "alpha beta SPAM JunkStats\r\n"},
      {"empty", "", ""},
  };
  // The case name is streamed so a failure says which case broke.
  for (const Case& c : cases) EXPECT_EQ(JunkMarks::withoutMarks(c.stored), c.arrived) << c.name;
}

// A message may carry an X-JunkStats line and a subject beginning "SPAM: "
// of its own (an abuse report, a forwarded report): only the last
// X-JunkStats line is the engine's, and only when its scores stand for junk
// did the engine tag the subject.
TEST(JunkMarks, WithoutMarksLeavesTheMessagesOwnLinesAndSubject) {
  // own stands in front of every case's last line: an X-JunkStats line and a tagged-looking
  // subject that the message itself carries. Which of them go depends only on that last line.
  const std::string own = "X-JunkStats: 12 reports\r\nSubject: SPAM: abuse report\r\n";
  struct Case {
    const char* name;
    std::string stored;
    std::string arrived;
  };
  // The cases bracket the junk reading. 0.6 / 0.4 reads as good while 0.61 / 0.39 reads as junk. A
  // non-zero junk score beside good -0.0 reads as junk. E-notation scores still parse. A last line
  // not in headerValue's form, trailing words or a fold, makes the text come back whole.
  const Case cases[] = {
      {"rule good", own + "X-JunkStats: 0.0 / 1.0\r\n\r\nb\r\n", own + "\r\nb\r\n"},
      {"rule good, scaled", own + "X-JunkStats: 0.0 / 13.0\r\n\r\nb\r\n", own + "\r\nb\r\n"},
      {"statistical good", own + "X-JunkStats: 0.3 / 0.5\r\n\r\nb\r\n", own + "\r\nb\r\n"},
      {"on the line of the threshold: good", own + "X-JunkStats: 0.6 / 0.4\r\n\r\nb\r\n", own + "\r\nb\r\n"},
      {"no verdict", own + "X-JunkStats: 0.1 / 0.1\r\n\r\nb\r\n", own + "\r\nb\r\n"},
      {"both scores zero", own + "X-JunkStats: 0.0 / 0.0\r\n\r\nb\r\n", own + "\r\nb\r\n"},
      {"not a number", own + "X-JunkStats: NaN / NaN\r\n\r\nb\r\n", own + "\r\nb\r\n"},
      {"statistical junk", own + "X-JunkStats: 0.61 / 0.39\r\n\r\nb\r\n",
       "X-JunkStats: 12 reports\r\nSubject: abuse report\r\n\r\nb\r\n"},
      {"small scores in the engine's notation", own + "X-JunkStats: 9.0E-4 / 1.0E-300\r\n\r\nb\r\n",
       "X-JunkStats: 12 reports\r\nSubject: abuse report\r\n\r\nb\r\n"},
      {"rule junk, negative zero", own + "X-JunkStats: 1505.0 / -0.0\r\n\r\nb\r\n",
       "X-JunkStats: 12 reports\r\nSubject: abuse report\r\n\r\nb\r\n"},
      {"the debugging tag is no tag of statistical junk",
       "Subject: x-SPAM: own\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nb\r\n", "Subject: x-SPAM: own\r\n\r\nb\r\n"},
      {"the last line is no engine's: nothing goes", own + "X-JunkStats: 0.9 / 0.1 (relayed)\r\n\r\nb\r\n",
       own + "X-JunkStats: 0.9 / 0.1 (relayed)\r\n\r\nb\r\n"},
      {"a folded last line is no engine's", own + "X-JunkStats: 0.9\r\n / 0.1\r\n\r\nb\r\n",
       own + "X-JunkStats: 0.9\r\n / 0.1\r\n\r\nb\r\n"},
      {"only the message's own lines", own + "\r\nb\r\n", own + "\r\nb\r\n"},
      {"an engine's line of an earlier pass stays",
       "X-JunkStats: 0.0 / 1.0\r\nSubject: SPAM: x\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nb\r\n",
       "X-JunkStats: 0.0 / 1.0\r\nSubject: x\r\n\r\nb\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(JunkMarks::withoutMarks(c.stored), c.arrived) << c.name;
}

// Marked the way the proxy marks: for every verdict the classifier can give,
// with debugging off and on, the marked text reads back byte for byte as the
// message that arrived with its own X-JunkStats line and "SPAM: " subject.
TEST(JunkMarks, ProxyMarkedReportReadsBackAsItArrived) {
  // The arrived message already has its own X-JunkStats line and a subject starting "SPAM: ", the
  // case most easily confused with the marks.
  const std::string arrived =
      "From: abuse@example.net\r\nSubject: SPAM: report for 192.0.2.7\r\nX-JunkStats: 7.5 / 0.25\r\n"
      "To: postmaster@example.org\r\n\r\nSee the attached report.\r\n";
  struct Verdict {
    bool junk;
    double spam, good;
  };
  // The verdicts cover rule results with a zero score, scores on or below a tie, and tiny
  // statistical scores; junk says whether the proxy would tag the subject.
  const Verdict verdicts[] = {{false, 0.0, 1.0}, {false, 0.0, 1511.0}, {false, 0.5, 0.5},  {false, 0.1, 0.1},
                              {false, 0.2, 0.7}, {true, 1505.0, 0.0},  {true, 1.0, 0.0},   {true, 0.9, 0.05},
                              {true, 3e-9, 1e-12}};
  for (bool debug : {false, true}) {
    // A single JunkMarks per debug pass lets the factors advance across the verdicts as in one
    // session. withoutMarks must therefore recognise zero-score lines whatever factor they got.
    JunkMarks marks;
    for (const Verdict& v : verdicts) {
      util::Message msg = util::Message::parse(arrived);
      double junk = v.spam, good = v.good;
      // Scaling comes first because the "x-SPAM: " choice under debugging looks at the scaled
      // scores. The header then carries the same scaled values.
      marks.scale(junk, good);
      if (v.junk) JunkMarks::tagSubject(msg, debug, junk, good);
      JunkMarks::addJunkStats(msg, JunkMarks::headerValue(junk, good));
      const std::string stored = msg.toString();
      EXPECT_EQ(JunkMarks::withoutMarks(stored), arrived) << stored;
    }
  }
}

// A message marked as the proxy marks junk reads back with the header lines
// and the subject it arrived with (the subject's words as a mail program
// shows them; its folds are the tag's).
TEST(JunkMarks, MarkedMessageReadsBackAsItArrived) {
  // 64 characters: after "Subject: SPAM: " it goes to a line of its own.
  const std::string longWord = "=?UTF-8?B?0J/RgNC40LLQtdGCINC80LjRgCDQv9GA0LjQstC10YIg0LzQuNGA?=";
  // The subjects: a short one, a long plain one that gets refolded, one 64-character encoded word
  // that can't fit beside the tag, and a Q-encoded word.
  const std::string subjects[] = {
      "Hello",
      "A long plain subject that the tag pushes over the line so that it is folded anew somewhere",
      longWord,
      "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=",
  };
  for (const std::string& subject : subjects) {
    const std::string arrived = "From: a@b.c\r\nSubject: " + subject + "\r\nTo: d@e.f\r\n\r\nbody\r\n";
    util::Message msg = util::Message::parse(arrived);
    JunkMarks marks;
    double junk = 0.9, good = 0.1;
    // mark leaves the scaled scores in junk and good, and tagSubject is given those.
    marks.mark(msg, junk, good);
    JunkMarks::tagSubject(msg, false, junk, good);
    const std::string stored = msg.toString();
    ASSERT_NE(stored.find("X-JunkStats"), std::string::npos);
    // The long word can't share the first line with "Subject: SPAM:", so the tag's blank becomes a
    // fold before it.
    if (subject == longWord) {
      ASSERT_NE(stored.find("Subject: SPAM:\r\n " + longWord), std::string::npos) << stored;
    }
    util::Message back = util::Message::parse(JunkMarks::withoutMarks(stored));
    util::Message original = util::Message::parse(arrived);
    // Decoded subjects and unfolded headers are compared rather than bytes, since the folds after
    // reading back are the tag's, not the sender's.
    EXPECT_EQ(back.getDecodedSubjectUnits(), original.getDecodedSubjectUnits()) << subject;
    EXPECT_EQ(util::rfc2047::unfold(back.headerText()), util::rfc2047::unfold(original.headerText())) << subject;
  }
}


// Stored files of the largest size the rules library takes, made of nothing
// but marks: the marks go in time in proportion to the text.
TEST(JunkMarks, WithoutMarksOnHostileHeadersStaysWithinBounds) {
  // Each text is 64 MiB. stats repeats X-JunkStats lines that each carry a folded continuation, so
  // none is in the engine's form. folds is one tagged Subject with millions of continuation lines.
  constexpr size_t kSize = 64u << 20;
  std::string stats, folds;
  stats.reserve(kSize + 64);
  while (stats.size() < kSize) stats += "X-JunkStats: 1505.0 / 0.0\r\n \t/ 3\r\n";
  folds.reserve(kSize + 64);
  folds = "Subject: SPAM:\r\n";
  while (folds.size() < kSize) folds += " x\r\n";
  // The variants end with a valid engine line, so the removal path runs after the hostile part.
  std::string statsThenEngine = stats + "X-JunkStats: 0.9 / 0.1\r\n";
  std::string foldsThenEngine = folds + "X-JunkStats: 0.9 / 0.1\r\n";
  for (const std::string* text : {&stats, &folds, &statsThenEngine, &foldsThenEngine}) {
    std::string out;
    int64_t took = common::testing::cpuNanosOf([&] { out = JunkMarks::withoutMarks(*text); });
    EXPECT_LT(took, common::testing::cpuBound(3, 40)) << text->size();
    // Removing marks never makes the text longer.
    EXPECT_LE(out.size(), text->size());
  }
}

}  // namespace
}  // namespace email::filter

namespace email::filter {
namespace {

// lines: the header line cut at its folds.
std::vector<std::string> lines(const std::string& field) {
  // Every piece between CR LFs is kept, including a final empty one, so each physical line of the
  // field can be measured.
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = field.find("\r\n", start);
    out.push_back(field.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 2;
  }
}

// The tag goes in front of the Subject's own text: encoded words in another
// script stay as the sender wrote them; raw 8-bit text is written again as
// UTF-8 encoded words, whatever its own character set.
TEST(JunkMarks, TagKeepsTheSubjectsOwnText) {
  // tagged is compared whole, folds included; shown is the decoded subject as UTF-16 units.
  struct Case {
    const char* name;
    std::string subject;
    std::string tagged;     // the whole new field
    std::u16string shown;   // what a mail program shows
  };
  // Bytes that aren't valid UTF-8 are expected back as Windows-1252 (0xE9 as é, 0x80 as €). In
  // "mixed", the encoded word and the raw text merge into one UTF-8 encoded word. Plain text keeps
  // its double space.
  const Case cases[] = {
      {"Cyrillic encoded word", "=?UTF-8?B?0J/RgNC40LLQtdGC?=", "Subject: SPAM: =?UTF-8?B?0J/RgNC40LLQtdGC?=",
       u"SPAM: \u041f\u0440\u0438\u0432\u0435\u0442"},
      {"raw UTF-8", "caf\xC3\xA9 ok", "Subject: SPAM: =?UTF-8?Q?caf=C3=A9_ok?=", u"SPAM: caf\u00e9 ok"},
      {"raw Windows-1252", "caf\xE9 \x80", "Subject: SPAM: =?UTF-8?Q?caf=C3=A9_=E2=82=AC?=", u"SPAM: caf\u00e9 \u20ac"},
      {"mixed", "=?ISO-8859-1?Q?Gr=FC=DFe?= caf\xC3\xA9", "Subject: SPAM: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_caf=C3=A9?=",
       u"SPAM: Gr\u00fc\u00dfe caf\u00e9"},
      {"plain", "Hello  world", "Subject: SPAM: Hello  world", u"SPAM: Hello  world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Message msg = util::Message::parse("Subject: " + c.subject + "\r\nFrom: a\r\n\r\nbody\r\n");
    JunkMarks::tagSubject(msg, false, 0.9, 0.01);
    EXPECT_EQ(msg.headerLine(0), c.tagged);
    EXPECT_EQ(msg.getDecodedSubjectUnits(), c.shown);
  }
}

// A folded subject of encoded words keeps them and is folded anew: no line
// over 76 characters, the first counting "Subject: ".
TEST(JunkMarks, FoldedEncodedSubjectRefolded) {
  // The same 64-character word comes three times, joined by a space fold and a tab fold. The field
  // must be refolded to lines of at most 76, with each word left as the sender wrote it.
  const std::string word = "=?UTF-8?B?0J/RgNC40LLQtdGCINC80LjRgCDQv9GA0LjQstC10YIg0LzQuNGA?=";
  util::Message msg = util::Message::parse("Subject: " + word + "\r\n " + word + "\r\n\t" + word + "\r\n\r\nx\r\n");
  // The decoded text is taken before tagging, so the final check shows the tag only added "SPAM: "
  // in front.
  std::u16string before = *msg.getDecodedSubjectUnits();
  JunkMarks::tagSubject(msg, false, 0.9, 0.01);
  const std::string field(msg.headerLine(0));
  for (const std::string& l : lines(field)) EXPECT_LE(l.size(), 76u) << field;
  size_t copies = 0;
  // Searching from at + 1 also finds copies that overlap, so exactly three means no word was split
  // or rewritten.
  for (size_t at = field.find(word); at != std::string::npos; at = field.find(word, at + 1)) ++copies;
  EXPECT_EQ(copies, 3u);  // the sender's words, untouched
  EXPECT_EQ(msg.getDecodedSubjectUnits(), u"SPAM: " + before);
}

}  // namespace
}  // namespace email::filter
