// Tests of the engine's message container.
#include "email/util/Message.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/testing/CpuTime.h"
#include "common/testing/PeakMemory.h"

namespace email::util {
namespace {

// The input has LF line ends: headerLine keeps the value's two blanks, the body keeps its LFs, and
// only toString writes CR LF.
TEST(MessageParse, HeadersKeptInOrderAndWrittenWithCrlf) {
  Message msg = Message::parse("From: a@b\nX-A:  1\nSubject: hi\n\nline1\nline2\n");
  ASSERT_EQ(msg.headerCount(), 3u);
  EXPECT_EQ(msg.headerLine(1), "X-A:  1");
  EXPECT_EQ(msg.body(), "line1\nline2\n");
  EXPECT_EQ(msg.toString(), "From: a@b\r\nX-A:  1\r\nSubject: hi\r\n\r\nline1\r\nline2\r\n");
}

TEST(MessageParse, StatusLineIsFirstHeaderLine) {
  Message msg = Message::parse("+OK 120 octets\r\nFrom: a@b\r\n\r\nbody\r\n.\r\n");
  EXPECT_TRUE(msg.hasStatusLine());
  EXPECT_EQ(msg.headerLine(0), "+OK 120 octets");
  EXPECT_EQ(msg.getFirstHeader("From"), "a@b");
  // 9 = "body" (4) + CR LF (2) + "." (1) + CR LF (2).
  EXPECT_EQ(msg.getSize(), 9);  // body with the final "." line
  EXPECT_EQ(msg.toString(), "+OK 120 octets\r\nFrom: a@b\r\n\r\nbody\r\n.\r\n");
}

TEST(MessageParse, ColonlessLineAndNoBody) {
  // With no empty line the whole text is header, and a line without a colon matches no name, not
  // even its own text.
  Message msg = Message::parse("alpha beta gamma ");
  ASSERT_EQ(msg.headerCount(), 1u);
  EXPECT_EQ(msg.headerLine(0), "alpha beta gamma ");
  EXPECT_EQ(msg.body(), "");
  EXPECT_EQ(msg.headerText(), "alpha beta gamma \r\n");
  EXPECT_TRUE(msg.getHeader("alpha beta gamma ").empty());
}

TEST(MessageParse, FoldedValueKeepsContinuationWithCrlf) {
  // The source folds with LF, but the stored field joins the continuation with CR LF.
  Message msg = Message::parse("Received: from a\n\tby b\nTo: x\n\n");
  EXPECT_EQ(msg.getFirstHeader("received"), "from a\r\n\tby b");
  EXPECT_EQ(msg.headerLine(0), "Received: from a\r\n\tby b");
}

TEST(MessageParse, BareCrBodyWrittenWithCrlf) {
  // The bare CR between x and y becomes CR LF, and the final CR LF is not doubled.
  Message msg = Message::parse("A: 1\r\n\r\nx\ry\r\n");
  EXPECT_EQ(msg.toString(), "A: 1\r\n\r\nx\r\ny\r\n");
}

TEST(MessageParse, ABareCrInTheHeaderStaysInItsLineAndNeverEndsTheHeader) {
  struct Case {
    const char* name;
    std::string raw;
    std::vector<std::string> lines;
    std::string body;
  } cases[] = {
      {"inside a value", "Subject: a\rb\r\nTo: t\r\n\r\nbody", {"Subject: a\rb", "To: t"}, "body"},
      {"before the line end", "X-A: a\r\r\nX-B: b\r\n\r\nbody", {"X-A: a\r", "X-B: b"}, "body"},
      {"a line of one CR", "X-A: a\r\n\r\r\nX-B: b\r\n\r\nbody", {"X-A: a", "\r", "X-B: b"}, "body"},
      {"in a folded line", "X-A: a\r\n\tb\rc\r\n\r\n", {"X-A: a\r\n\tb\rc"}, ""},
      {"LF-only lines", "X-A: a\rb\nX-B: b\n\nbody\r", {"X-A: a\rb", "X-B: b"}, "body\r"},
      {"at the very end", "X-A: a\r", {"X-A: a"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Message msg = Message::parse(c.raw);
    std::vector<std::string> lines;
    for (size_t i = 0; i < msg.headerCount(); ++i) lines.emplace_back(msg.headerLine(i));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(msg.body(), c.body);
    // bodyOffset must agree with parse: the raw size minus the body's size.
    EXPECT_EQ(Message::bodyOffset(c.raw), c.raw.size() - c.body.size());
  }
  Message msg = Message::parse("Subject: a\rb\r\n\r\n");
  EXPECT_EQ(msg.getFirstHeader("Subject"), "a\rb");
}

TEST(MessageHeaders, AllValuesJoinedAndMissing) {
  // The value of "TO:\t b" loses the tab and the blank after its colon.
  Message msg = Message::parse("To: a\r\nCc: c\r\nTO:\t b\r\n\r\n");
  EXPECT_EQ(msg.getHeaderJoined("To", ";"), "a;b");
  EXPECT_EQ(msg.getHeaderJoined("Return-Path", ";"), std::nullopt);
  EXPECT_EQ(msg.getFirstHeader("Cc"), "c");
}

TEST(MessageHeaders, SetAddRemove) {
  Message msg = Message::parse("Subject: one\r\nFrom: f\r\nsubject: two\r\n\r\nb");
  // The first Subject is replaced in place, and "subject: two" goes in the same pass.
  msg.setHeader("Subject", "SPAM: one");
  EXPECT_EQ(msg.headerText(), "Subject: SPAM: one\r\nFrom: f\r\n");
  msg.addHeader("X-JunkStats", "0.0 / 1.0");
  EXPECT_EQ(msg.lastHeaderIndex("x-junkstats"), 2u);
  // Inserting at 1 moves From and X-JunkStats one place later.
  msg.insertHeaderLine(1, "X-Mid: m");
  EXPECT_EQ(msg.headerText(), "Subject: SPAM: one\r\nX-Mid: m\r\nFrom: f\r\nX-JunkStats: 0.0 / 1.0\r\n");
  msg.removeHeader("from");
  EXPECT_EQ(msg.getHeader("From").size(), 0u);
  // Date is absent, so setHeader appends it.
  msg.setHeader("Date", "d");
  EXPECT_EQ(msg.headerLine(msg.headerCount() - 1), "Date: d");
}

TEST(MessageHeaders, DecodedSubject) {
  Message plain = Message::parse("Subject: Hello\r\n  World\r\n\r\n");
  EXPECT_EQ(plain.getDecodedSubject(), "Hello World");
  Message enc = Message::parse("Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?B?4oKs?=\r\n\r\n");
  // The fold becomes one blank, and the blank between the two encoded words disappears.
  EXPECT_EQ(enc.getDecodedSubject(), "Gr\xFC\xDF" "e\x80");  // euro sign in Windows-1252
  Message none = Message::parse("From: x\r\n\r\n");
  EXPECT_EQ(none.getDecodedSubject(), std::nullopt);
}

// lines: text n times.
std::string lines(const std::string& text, size_t n) {
  std::string out;
  // Reserved once, so that building many MB of header makes no chain of regrowths.
  out.reserve(text.size() * n);
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

// Headers a sender can make as large as the proxy lets a message be: the
// work on them is one pass (no field removed one at a time), and the parsed
// header holds little more than its own bytes (no record with strings of
// its own for each line).
TEST(MessageHostile, HugeHeadersTakeLinearTimeAndASmallMultipleOfTheirSize) {
  struct Case {
    const char* name;
    std::string raw;
    std::function<void(Message&)> work;
  } cases[] = {
      {"2 MiB of Subject lines tagged", lines("Subject: x\r\n", (2u << 20) / 12) + "\r\nbody\r\n",
       [](Message& m) {
         m.setHeader("Subject", "SPAM: x");
         EXPECT_EQ(m.headerText(), "Subject: SPAM: x\r\n");
       }},
      {"16 MiB of 3-byte header lines", lines("a:\r\n", (16u << 20) / 4) + "\r\nbody\r\n",
       [](Message& m) {
         m.setHeader("Subject", "SPAM: ");
         m.insertHeaderLine(m.headerCount() - 1, "X-JunkStats: 1.0 / 0.0");
         EXPECT_EQ(m.headerCount(), (16u << 20) / 4 + 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&] {
      Message m = Message::parse(c.raw);
      c.work(m);
    };
    // Memory first, on a heap that the timed run has not grown yet.
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the reader's memory
    size_t grew = common::testing::PeakGrowth(run);
    // The peak growth, including the parse, must stay under 4 times the raw size.
    EXPECT_LT(grew, 4 * c.raw.size()) << grew << " bytes for a message of " << c.raw.size();
#endif
    int64_t took = common::testing::cpuNanosOf(run);
    EXPECT_LT(took, common::testing::cpuBound(2, 10)) << took / 1000000 << " ms";
  }
}

}  // namespace
}  // namespace email::util
