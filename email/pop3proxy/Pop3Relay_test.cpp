/*
 * Tests the socket-free POP3 pieces: word splitting and message numbers, the HTTP-line check and
 * ClientGate's count of unknown commands, LIST size parsing, and where MultilineCollector ends a
 * reply. Each collector case is fed through a ReplyParser twice, once in one piece and once byte
 * by byte, and both runs must agree before the result is checked. Huge LIST lines are also
 * measured for peak heap growth and CPU time, so the size reader cannot copy or split the line.
 */
#include "email/pop3proxy/Pop3Relay.h"

#include <gtest/gtest.h>

#include "common/testing/CpuTime.h"
#include "common/testing/PeakMemory.h"

namespace email::pop3proxy {
namespace {

using State = MultilineCollector::State;

// An empty or all-blank line gives no words, and non-ASCII bytes stay inside their word unchanged.
TEST(Pop3Words, SplitAtBlanksTabsCrLfAndFormFeeds) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t\f ", {}},
      {"stat", {"stat"}},
      {"USER  alice!pop.example\t", {"USER", "alice!pop.example"}},
      {"top\f1\t10", {"top", "1", "10"}},
      {std::string("retr \xe9t\xe9"), {"retr", std::string("\xe9t\xe9")}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitWords(c.line), c.words) << c.line;
  // Only the ASCII letters change, so the non-ASCII byte at the end comes back as it was.
  EXPECT_EQ(upperAscii("xtnd xlst \xe9"), "XTND XLST \xe9");
}

// Up to nine digits are accepted whatever the value; 99999 passes here, and only MsgSizes limits
// numbers to 0..2047. A sign, a hex prefix, a trailing letter, an empty word or a tenth digit
// gives -1.
TEST(Pop3Words, MessageNumbers) {
  struct Case {
    const char* word;
    int value;
  } cases[] = {{"7", 7}, {"0", 0}, {"2047", 2047}, {"99999", 99999}, {"123456789", 123456789},
               {"1234567890", -1}, {"-1", -1}, {"+3", -1}, {"3x", -1}, {"", -1}, {"0x10", -1}};
  for (const auto& c : cases) EXPECT_EQ(parseMsgNumber(c.word), c.value) << c.word;
}

// A lower-case method and tabs still count as HTTP. A line whose first word is a POP3 command is
// never HTTP, even with "HTTP/1.1" or "Host:" later on. A word after the version, another protocol
// name, or a blank before a header name also means not HTTP.
TEST(ClientGate, PlainHttpIsRefusedAndPop3NeverIs) {
  struct Case {
    std::string line;
    bool http;
  } cases[] = {
      {"POST / HTTP/1.1", true},
      {"GET /index.html?USER=x!e1.evil.test HTTP/1.0", true},
      {"OPTIONS * HTTP/1.1", true},
      {"PRI * HTTP/2.0", true},
      {"post  /a\tHTTP/1.1", true},
      {"POST /" + std::string(100000, 'a') + " HTTP/1.1", true},
      {"Host: 127.0.0.1:12128", true},
      {"Content-Type: text/plain", true},
      {"content-length:44", true},
      {"Upgrade-Insecure-Requests: 1", true},
      // What a mail program says before its login.
      {"USER alice!pop.example.com", false},
      {"user alice!pop.example.com:110", false},
      {"USER a HTTP/1.1", false},
      {"PASS my HTTP/1.1", false},
      {"PASS Host: x", false},
      {"APOP alice c4c9334bac560ecc979e58001b3e22fb", false},
      {"CAPA", false},
      {"STLS", false},
      {"AUTH PLAIN", false},
      {"AUTH", false},
      {"QUIT", false},
      {"TOP 1 10", false},
      {"XTND XLST", false},
      // Neither POP3 nor plainly HTTP.
      {"POST / HTTP/1.1 more", false},
      {"POST / FTP/1.1", false},
      {"POST /", false},
      {" Host: x", false},
      {"dGVzdAB0ZXN0AHRlc3Q=", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isHttpLine(c.line), c.http) << c.line.substr(0, 60);
}

// Known commands, upper or lower case, with or without arguments, are never counted, however often
// they come.
TEST(ClientGate, TheTenthCommandItDoesNotKnowEndsTheConnectionKnownOnesNeverDo) {
  ClientGate gate;
  for (int i = 0; i < 50; ++i)
    for (const char* known : {"CAPA", "stat", "USER alice", "AUTH", "STLS", "noop", "APOP a b"})
      ASSERT_EQ(gate.take(known), ClientGate::Verdict::Go) << known;
  // i runs from 1 to 9, so nine unknown commands pass.
  for (int i = 1; i < ClientGate::kMaxUnknown; ++i)
    EXPECT_EQ(gate.take("XYZZY " + std::to_string(i)), ClientGate::Verdict::Go);
  // A known command between the unknown ones does not reset the count.
  EXPECT_EQ(gate.take("CAPA"), ClientGate::Verdict::Go);
  // This is the tenth unknown command, which reaches kMaxUnknown.
  EXPECT_EQ(gate.take("XYZZY"), ClientGate::Verdict::TooManyUnknown);
  ClientGate fresh;
  EXPECT_EQ(fresh.take("POST / HTTP/1.1"), ClientGate::Verdict::Http);
}

// Each case uses a fresh MsgSizes. "2048 9" fails only on range, and "6 99999999999" fails because
// its size does not fit int32_t.
TEST(MsgSizes, RecordsOnlyTwoDecimalsForNumbersInRange) {
  struct Case {
    const char* line;
    bool recorded;
    int number;
    int size;
  } cases[] = {
      {"1 1200", true, 1, 1200},
      {"  3   77  ", true, 3, 77},
      {"0 5", true, 0, 5},
      {"2047 9", true, 2047, 9},
      {"2048 9", false, 2048, 0},
      {"5000 10", false, 5000, 0},
      {"-1 5", false, -1, 0},
      {"4 x", false, 4, 0},
      {"4 5 6", false, 4, 0},
      {"4", false, 4, 0},
      {"Malformed QV341", false, 0, 0},
      {"6 99999999999", false, 6, 0},
  };
  for (const auto& c : cases) {
    MsgSizes s;
    EXPECT_EQ(s.setMsgLength(c.line), c.recorded) << c.line;
    EXPECT_EQ(s.sizeOf(c.number), c.size) << c.line;
  }
  MsgSizes s;
  s.setMsgLength("1 10");
  s.setMsgLength("1 20");
  EXPECT_EQ(s.sizeOf(1), 20);  // a later LIST overwrites
  EXPECT_EQ(s.sizeOf(-1), 0);
  EXPECT_EQ(s.sizeOf(99999), 0);
}

// A server's LIST line of many megabytes: the two numbers are read where
// they stand, the line is never cut into words.
TEST(MsgSizes, AHugeListLineTakesNoMemoryOfItsOwn) {
  struct Case {
    const char* name;
    std::string line;
    bool recorded;
  } cases[] = {
      {"words", "1 2" + std::string(8u << 20, ' ') + "x", false},
      {"one-letter words", [] {
         std::string s;
         for (size_t i = 0; i < (4u << 20); ++i) s += "7 ";
         return s;
       }(), false},
      {"blanks after the numbers", "3 77" + std::string(8u << 20, ' '), true},
      {"a long first number", std::string(8u << 20, '1') + " 5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MsgSizes s;
    // Memory first, on a heap that the timed run has not grown yet.
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the reader's memory
    size_t grew = common::testing::PeakGrowth([&] { s.setMsgLength(c.line); });
    // Growth must stay under a quarter of the line's length, so a reader that copies the line, or
    // cuts the 4M one-letter words into strings, fails this check.
    EXPECT_LT(grew, c.line.size() / 4) << grew << " bytes for a line of " << c.line.size();
#endif
    // This second, timed call runs on the same object and must give the same result as the call
    // measured above.
    int64_t took = common::testing::cpuNanosOf([&] { EXPECT_EQ(s.setMsgLength(c.line), c.recorded); });
    EXPECT_LT(took, common::testing::cpuBound(1, 5)) << took / 1000000 << " ms";
  }
}

// Feeds a whole reply to a collector byte by byte and in one piece; both
// must give the same state and text.
struct Fed {
  State state;
  std::string text;
};

// sizes goes only to the collector fed in one piece, so a LIST reply is recorded once. The
// bytewise run checks that ReplyParser joins lines split across feeds.
Fed feedBoth(const std::string& cmd, int32_t expected, const std::string& bytes, MsgSizes* sizes = nullptr,
             size_t max = MultilineCollector::kDefaultMax) {
  MultilineCollector whole(cmd, expected, sizes, max);
  ReplyParser pw(whole);
  State sw = pw.feed(bytes);
  MultilineCollector bytewise(cmd, expected, nullptr, max);
  ReplyParser pb(bytewise);
  State sb = State::Incomplete;
  for (char ch : bytes) sb = pb.feed(std::string_view(&ch, 1));
  EXPECT_EQ(sw, sb);
  EXPECT_EQ(whole.text(), bytewise.text());
  return {sw, whole.text()};
}

// The bytes after the final "." are never part of the text. TOP ends at its first lone "." even
// when expected is set. The ".." and ".x" lines are not the end of a reply.
TEST(MultilineCollector, EndsWhereThePop3RulesSay) {
  const std::string msg = "+OK 40 octets\r\nSubject: a\r\n\r\nbody\r\n.\r\n";
  struct Case {
    const char* name;
    std::string cmd;
    int32_t expected;
    std::string bytes;
    State state;
    std::string text;
  } cases[] = {
      {"retr, no size known", "RETR", 0, msg + "+OK next", State::Complete, msg},
      {"error status alone", "RETR", 0, "-ERR no such message\r\nrest", State::ErrReply, "-ERR no such message\r\n"},
      {"lf line ends become crlf", "TOP", 0, "+OK\nSubject: a\n\n.\n", State::Complete, "+OK\r\nSubject: a\r\n\r\n.\r\n"},
      {"top ends at the first dot", "TOP", 5000, "+OK\r\na\r\n.\r\nb\r\n.\r\n", State::Complete, "+OK\r\na\r\n.\r\n"},
      {"dot-stuffed line is no end", "RETR", 0, "+OK\r\n..\r\n.x\r\n.\r\n", State::Complete, "+OK\r\n..\r\n.x\r\n.\r\n"},
      {"unfinished", "UIDL", 0, "+OK\r\n1 abc\r\n", State::Incomplete, "+OK\r\n1 abc\r\n"},
      {"sentinel text is data", "RETR", 0, "+OK\r\nMalformed QV341\r\nSocketException QV341\r\n.\r\n", State::Complete,
       "+OK\r\nMalformed QV341\r\nSocketException QV341\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fed f = feedBoth(c.cmd, c.expected, c.bytes);
    EXPECT_EQ(f.state, c.state);
    EXPECT_EQ(f.text, c.text);
  }
}

TEST(MultilineCollector, LoneDotInsideAMessageListedLongerStaysInIt) {
  // LIST said 5300; a lone "." comes after about 100 bytes.
  std::string head = "+OK 5300 octets\r\nSubject: x\r\n\r\n" + std::string(70, 'a') + "\r\n";
  // This first lone "." comes about 100 bytes in, far below 5300 - 3, so it stays in the message
  // as data.
  std::string reply = head + ".\r\n";
  while (reply.size() < 5300) reply += std::string(60, 'b') + "\r\n";
  reply += ".\r\n";
  Fed f = feedBoth("RETR", 5300, reply + "+OK after");
  EXPECT_EQ(f.state, State::Complete);
  EXPECT_EQ(f.text, reply);

  // The boundary: a "." ends the reply once its length exceeds size - 3.
  std::string shortReply = "+OK\r\nab\r\n.\r\n";  // 12 bytes
  EXPECT_EQ(feedBoth("RETR", 14, shortReply).state, State::Complete);
  EXPECT_EQ(feedBoth("RETR", 15, shortReply).state, State::Incomplete);
}

// "5000 10" is out of range, so it is not recorded, but the line stays in the text. The status
// line is not taken as a size either.
TEST(MultilineCollector, ListRecordsSizesAndTheCollectedTextIsUnchanged) {
  MsgSizes sizes;
  std::string reply = "+OK 2 messages\r\n1 1200\r\n2 5300\r\n5000 10\r\n.\r\n";
  Fed f = feedBoth("LIST", 0, reply, &sizes);
  EXPECT_EQ(f.state, State::Complete);
  EXPECT_EQ(f.text, reply);
  EXPECT_EQ(sizes.sizeOf(1), 1200);
  EXPECT_EQ(sizes.sizeOf(2), 5300);
}

TEST(MultilineCollector, TooLargeReplyStopsCollecting) {
  // The 5 status bytes plus 102 bytes for the line pass the 64-byte limit before the "." arrives.
  Fed f = feedBoth("RETR", 0, "+OK\r\n" + std::string(100, 'x') + "\r\n.\r\n", nullptr, 64);
  EXPECT_EQ(f.state, State::TooLarge);
}

}  // namespace
}  // namespace email::pop3proxy
