/*
 * Tests call Pop3Filter::filter with whole RETR replies and check three things: the exact text it
 * returns, the copy handed to the store, and the text the judge was given. Rig pairs a
 * ScriptedJudge, which gives one scripted verdict or failure per call, with a store lambda that
 * records each stored message and its junk flag. The display scaling lives in the filter, so some
 * tests call one filter repeatedly to walk its positions. The last tests check score formatting
 * and the cost of replies with megabytes of header.
 */
#include "email/pop3proxy/Pop3Filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/testing/CpuTime.h"
#include "common/testing/PeakMemory.h"

namespace email::pop3proxy {
namespace {

// A judge that answers from a list, one verdict (or failure) per message.
class ScriptedJudge : public Judge {
 public:
  // With Missing, the filter treats the message as junk scored 1513.0 / 0.0. With Other, the
  // filter returns the reply unchanged.
  enum Fail { None, Missing, Other };
  struct Step {
    Verdict v;
    Fail fail = None;
  };
  explicit ScriptedJudge(std::vector<Step> steps) : steps_(std::move(steps)) {}
  Verdict classify(const util::Message& msg) override {
    // Kept as text so a test can check that the judge saw the status line and the final ".".
    seen.push_back(msg.toString());
    // The index wraps, so a one-step judge answers every message alike and n steps repeat after n
    // calls.
    Step s = steps_.at(next_++ % steps_.size());
    if (s.fail == Missing) throw util::MissingValueError("no From");
    if (s.fail == Other) throw std::runtime_error("model broken");
    return s.v;
  }
  std::vector<std::string> seen;

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
};

struct Stored {
  std::string text;
  bool junk;
};

// judge and stored are declared before filter, so both exist when filter is built; the store
// lambda captures this and writes into this Rig's stored.
struct Rig {
  std::shared_ptr<ScriptedJudge> judge;
  std::vector<Stored> stored;
  Pop3Filter filter;
  explicit Rig(ScriptedJudge::Step step, bool debug = false) : Rig(std::vector<ScriptedJudge::Step>{step}, debug) {}
  explicit Rig(std::vector<ScriptedJudge::Step> steps, bool debug = false)
      : judge(std::make_shared<ScriptedJudge>(std::move(steps))),
        filter(judge, [this](const util::Message& m, bool junk) { stored.push_back({m.toString(), junk}); }, debug) {}
};

ScriptedJudge::Step says(bool junk, double j, double g) { return {{junk, j, g}}; }
ScriptedJudge::Step fails(ScriptedJudge::Fail f) { return {{}, f}; }

// The "..stuffed" line must come out unchanged, because the filter copies the body byte for byte.
const std::string kReply =
    "+OK 60 octets\r\nFrom: a@b.example\r\nSubject: Hello\r\nTo: c@d.example\r\n\r\nbody line\r\n..stuffed\r\n.\r\n";

// The tag goes into the existing Subject line, and the stats line follows To, the last header,
// right before the empty line.
TEST(Pop3Filter, JunkGetsTheTagInPlaceAndTheStatsAfterTheLastHeader) {
  Rig rig(says(true, 0.6, 0.4));
  std::string out = rig.filter.filter(kReply);
  EXPECT_EQ(out,
            "+OK 60 octets\r\nFrom: a@b.example\r\nSubject: SPAM: Hello\r\nTo: c@d.example\r\nX-JunkStats: 0.6 / 0.4\r\n"
            "\r\nbody line\r\n..stuffed\r\n.\r\n");
  ASSERT_EQ(rig.stored.size(), 1u);
  EXPECT_TRUE(rig.stored[0].junk);
  EXPECT_EQ(rig.stored[0].text, out);  // status line first, "." last
  // The classifier saw the message with its status line and its final ".".
  EXPECT_EQ(rig.judge->seen.at(0), kReply);
}

TEST(Pop3Filter, GoodMessageKeepsItsSubject) {
  Rig rig(says(false, 0.1, 0.7));
  std::string out = rig.filter.filter(kReply);
  EXPECT_NE(out.find("\r\nSubject: Hello\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\nX-JunkStats: 0.1 / 0.7\r\n\r\n"), std::string::npos);
  ASSERT_EQ(rig.stored.size(), 1u);
  EXPECT_FALSE(rig.stored[0].junk);
}

TEST(Pop3Filter, MessageWithoutEmptyLineKeepsTheDotLast) {
  Rig rig(says(true, 2.0, 1.0));
  // Without an empty line the parsed message has no body; the output gains an empty line after the
  // stats header and then the "." again.
  std::string out = rig.filter.filter("+OK\r\nSubject: x\r\n.\r\n");
  EXPECT_EQ(out, "+OK\r\nSubject: SPAM: x\r\nX-JunkStats: 2.0 / 1.0\r\n\r\n.\r\n");
  // Only a status line and the dot: still one reply ending in ".".
  Rig bare(says(false, 1.0, 2.0));
  out = bare.filter.filter("+OK\r\n.\r\n");
  EXPECT_EQ(out, "+OK\r\nX-JunkStats: 1.0 / 2.0\r\n\r\n.\r\n");
}

TEST(Pop3Filter, ClassifierFailures) {
  {
    // A missing value counts as junk, so the subject is tagged and the message is stored as junk.
    Rig rig(fails(ScriptedJudge::Missing));
    std::string out = rig.filter.filter(kReply);
    EXPECT_NE(out.find("Subject: SPAM: Hello\r\n"), std::string::npos);
    EXPECT_NE(out.find("X-JunkStats: 1513.0 / 0.0\r\n"), std::string::npos);
    ASSERT_EQ(rig.stored.size(), 1u);
    EXPECT_TRUE(rig.stored[0].junk);
  }
  {
    Rig rig(fails(ScriptedJudge::Other));
    ::testing::internal::CaptureStderr();
    // Any other failure returns the reply byte for byte and stores nothing.
    EXPECT_EQ(rig.filter.filter(kReply), kReply);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("classifyEmail() Exception: model broken"),
              std::string::npos);
    EXPECT_TRUE(rig.stored.empty());
  }
}

TEST(Pop3Filter, AStoreFailureStillSendsTheMarkedMessage) {
  // A MessagingError is dropped silently and any other error is printed, but either way the marked
  // text is still returned.
  for (bool messaging : {true, false}) {
    auto judge = std::make_shared<ScriptedJudge>(std::vector<ScriptedJudge::Step>{{{true, 3.0, 1.0}}});
    Pop3Filter f(judge, [messaging](const util::Message&, bool) {
      if (messaging) throw util::MessagingError("store closed");
      throw std::runtime_error("disk full");
    });
    ::testing::internal::CaptureStderr();
    std::string out = f.filter(kReply);
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Subject: SPAM: Hello"), std::string::npos);
  }
}

TEST(Pop3Filter, ExistingStatsLineGetsTheNewOneRightAfterIt) {
  Rig rig(says(false, 0.5, 0.9));
  // The new stats line goes right after the existing one rather than after the last header, and
  // the old line stays.
  std::string out = rig.filter.filter("+OK\r\nX-JunkStats: 1.0 / 2.0\r\nSubject: s\r\n\r\nb\r\n.\r\n");
  EXPECT_EQ(out, "+OK\r\nX-JunkStats: 1.0 / 2.0\r\nX-JunkStats: 0.5 / 0.9\r\nSubject: s\r\n\r\nb\r\n.\r\n");
}

TEST(Pop3Filter, SubjectTags) {
  struct Case {
    const char* name;
    std::string reply;
    Judge::Verdict v;
    bool debug;
    std::string subject;  // decoded, as the mail program shows it
  } cases[] = {
      {"no subject", "+OK\r\nFrom: a@b\r\n\r\nx\r\n.\r\n", {true, 0.9, 0.1}, false, "SPAM: "},
      {"rule junk in debug", kReply, {true, 1505.0, 0.0}, true, "x-SPAM: Hello"},
      {"statistical junk in debug", kReply, {true, 0.9, 0.1}, true, "SPAM: Hello"},
      {"encoded subject decoded first", "+OK\r\nSubject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n\r\nx\r\n.\r\n",
       {true, 0.9, 0.1}, false, "SPAM: Gr\xfc\xdf" "e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(ScriptedJudge::Step{c.v}, c.debug);
    std::string out = rig.filter.filter(c.reply);
    auto parsed = util::Message::parse(out);
    EXPECT_EQ(parsed.getDecodedSubject().value_or("<none>"), c.subject) << out;
    EXPECT_EQ(parsed.getHeader("Subject").size(), 1u);
  }
}

// The good score 1.0 shows times 1, 3, 5 … 13, then times 1 again, so a session cycles through
// seven positions, one per message.
TEST(Pop3Filter, DisplayScalingRunsThroughTheFactorsPerSession) {
  // Rule-accepted messages: 0.0 / 1.0, then 0.0 / 3.0, 0.0 / 5.0 ... the
  // eighth starts again at 1.
  Rig rig(says(false, 0.0, 1.0));
  std::vector<std::string> shown;
  for (int i = 0; i < 8; ++i) {
    std::string out = rig.filter.filter(kReply);
    size_t at = out.find("X-JunkStats: ");
    // 13 is the length of "X-JunkStats: ", so the substring is the value up to the line end.
    shown.push_back(out.substr(at + 13, out.find("\r\n", at) - at - 13));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"0.0 / 1.0", "0.0 / 3.0", "0.0 / 5.0", "0.0 / 7.0", "0.0 / 9.0",
                                             "0.0 / 11.0", "0.0 / 13.0", "0.0 / 1.0"}));

  // pos counts the rule-accepted messages sent first, and posAfter is currRetCodeMult after the
  // case's message. At 1, 1505.0 shows times 3 as 4515.0; at 6, 2.0 shows times 13 as 26.0 and the
  // position wraps to 0. At 3, fractional scores show as given and the position stays. At 5, 0.0 /
  // 0.0 sets it to 0.
  struct Case {
    double j, g;
    int pos;
    std::string value;
    int posAfter;
  } cases[] = {
      {1505.0, 0.0, 1, "4515.0 / 0.0", 2},
      {0.6, 0.4, 3, "0.6 / 0.4", 3},
      {0.0, 0.0, 5, "0.0 / 0.0", 0},
      {0.0, 2.0, 6, "0.0 / 26.0", 0},
  };
  for (const auto& c : cases) {
    // A session brought to the position by rule-accepted messages, then
    // the case's message.
    std::vector<ScriptedJudge::Step> steps(size_t(c.pos), says(false, 0.0, 1.0));
    // The case's message is junk only when its junk score beats its good score.
    steps.push_back(says(c.j > c.g, c.j, c.g));
    Rig rig(steps);
    std::string out;
    for (size_t i = 0; i < steps.size(); ++i) out = rig.filter.filter(kReply);
    EXPECT_NE(out.find("\r\nX-JunkStats: " + c.value + "\r\n"), std::string::npos) << out;
    EXPECT_EQ(rig.filter.currRetCodeMult(), c.posAfter);
  }
}

// The cases put the switch to E notation between 0.001 and 0.0001 and between 9999999 and
// 10000000, and show 1/3 with 16 digits.
TEST(Pop3Filter, ScoreTexts) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {1505.0, "1505.0"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {0.001, "0.001"},
      {0.0001, "1.0E-4"},
      {12345678.0, "1.2345678E7"},
      {9999999.0, "9999999.0"},
      {10000000.0, "1.0E7"},
      {-2.5, "-2.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.2250738585072014e-308, "2.2250738585072014E-308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter::JunkMarks::formatScore(c.x), c.text) << c.text;
}

// A judge that finds every message junk and keeps nothing of it.
class JunkJudge : public Judge {
 public:
  Verdict classify(const util::Message&) override { return {true, 0.9, 0.1}; }
};

// What a sender can put in a message's header, at sizes the proxy takes:
// tagging the junk Subject is one pass over the header, and the filter's
// copies of the message stay a small multiple of it.
TEST(Pop3Filter, HugeHeadersOfJunkAreMarkedInLinearTimeAndBoundedMemory) {
  // Repeats line after the status line until one more copy would pass bytes, then adds the empty
  // line, a body and the final ".".
  auto lines = [](const std::string& line, size_t bytes) {
    std::string out = "+OK message follows\r\n";
    out.reserve(bytes + 64);
    while (out.size() + line.size() <= bytes) out += line;
    return out + "\r\nbody\r\n.\r\n";
  };
  // The first case's expected start already runs to the final ".", so the megabytes of Subject
  // lines must come out as one tagged Subject line.
  struct Case {
    const char* name;
    std::string reply;
    const char* firstLines;  // the start of what goes on
  } cases[] = {
      {"Subject lines, no From", lines("Subject: x\r\n", 2u << 20),
       "+OK message follows\r\nSubject: SPAM: x\r\nX-JunkStats: 0.9 / 0.1\r\n\r\nbody\r\n.\r\n"},
      {"3-byte header lines", lines("a:\r\n", 16u << 20), "+OK message follows\r\na:\r\na:\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&] {
      // With a null store the filter skips storing, since it calls the store only when one is set.
      Pop3Filter filter(std::make_shared<JunkJudge>(), nullptr, false);
      std::string out = filter.filter(c.reply);
      EXPECT_EQ(out.substr(0, std::string(c.firstLines).size()), c.firstLines);
    };
    // Memory first, on a heap that the timed run has not grown yet.
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the filter's memory
    size_t grew = common::testing::PeakGrowth(run);
    // A 2 MiB reply, for example, may grow the heap by less than about 16 MiB.
    EXPECT_LT(grew, 8 * c.reply.size()) << grew << " bytes for a reply of " << c.reply.size();
#endif
    int64_t took = common::testing::cpuNanosOf(run);
    EXPECT_LT(took, common::testing::cpuBound(2, 10)) << took / 1000000 << " ms";
  }
}

}  // namespace
}  // namespace email::pop3proxy
