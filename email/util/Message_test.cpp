// Tests of the engine's message container.
#include "email/util/Message.h"

#include <gtest/gtest.h>

namespace email::util {
namespace {

TEST(MessageParse, HeadersKeptInOrderAndWrittenWithCrlf) {
  Message msg = Message::parse("From: a@b\nX-A:  1\nSubject: hi\n\nline1\nline2\n");
  ASSERT_EQ(msg.headerLines().size(), 3u);
  EXPECT_EQ(msg.headerLines()[1], "X-A:  1");
  EXPECT_EQ(msg.body(), "line1\nline2\n");
  EXPECT_EQ(msg.toString(), "From: a@b\r\nX-A:  1\r\nSubject: hi\r\n\r\nline1\r\nline2\r\n");
}

TEST(MessageParse, StatusLineIsFirstHeaderLine) {
  Message msg = Message::parse("+OK 120 octets\r\nFrom: a@b\r\n\r\nbody\r\n.\r\n");
  EXPECT_TRUE(msg.hasStatusLine());
  EXPECT_EQ(msg.headerLines()[0], "+OK 120 octets");
  EXPECT_EQ(msg.getFirstHeader("From"), "a@b");
  EXPECT_EQ(msg.getSize(), 9);  // body with the final "." line
  EXPECT_EQ(msg.toString(), "+OK 120 octets\r\nFrom: a@b\r\n\r\nbody\r\n.\r\n");
}

TEST(MessageParse, ColonlessLineAndNoBody) {
  Message msg = Message::parse("alpha beta gamma ");
  ASSERT_EQ(msg.headerLines().size(), 1u);
  EXPECT_EQ(msg.headerLines()[0], "alpha beta gamma ");
  EXPECT_EQ(msg.body(), "");
  EXPECT_EQ(msg.headerText(), "alpha beta gamma \r\n");
  EXPECT_TRUE(msg.getHeader("alpha beta gamma ").empty());
}

TEST(MessageParse, FoldedValueKeepsContinuationWithCrlf) {
  Message msg = Message::parse("Received: from a\n\tby b\nTo: x\n\n");
  EXPECT_EQ(msg.getFirstHeader("received"), "from a\r\n\tby b");
  EXPECT_EQ(msg.headerLines()[0], "Received: from a\r\n\tby b");
}

TEST(MessageParse, BareCrBodyWrittenWithCrlf) {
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
    EXPECT_EQ(msg.headerLines(), c.lines);
    EXPECT_EQ(msg.body(), c.body);
    EXPECT_EQ(Message::bodyOffset(c.raw), c.raw.size() - c.body.size());
  }
  Message msg = Message::parse("Subject: a\rb\r\n\r\n");
  EXPECT_EQ(msg.getFirstHeader("Subject"), "a\rb");
}

TEST(MessageHeaders, AllValuesJoinedAndMissing) {
  Message msg = Message::parse("To: a\r\nCc: c\r\nTO:\t b\r\n\r\n");
  EXPECT_EQ(msg.getHeaderJoined("To", ";"), "a;b");
  EXPECT_EQ(msg.getHeaderJoined("Return-Path", ";"), std::nullopt);
  EXPECT_EQ(msg.getFirstHeader("Cc"), "c");
}

TEST(MessageHeaders, SetAddRemove) {
  Message msg = Message::parse("Subject: one\r\nFrom: f\r\nsubject: two\r\n\r\nb");
  msg.setHeader("Subject", "SPAM: one");
  EXPECT_EQ(msg.headerText(), "Subject: SPAM: one\r\nFrom: f\r\n");
  msg.addHeader("X-JunkStats", "0.0 / 1.0");
  EXPECT_EQ(msg.lastHeaderIndex("x-junkstats"), 2u);
  msg.insertHeaderLine(1, "X-Mid: m");
  EXPECT_EQ(msg.headerText(), "Subject: SPAM: one\r\nX-Mid: m\r\nFrom: f\r\nX-JunkStats: 0.0 / 1.0\r\n");
  msg.removeHeader("from");
  EXPECT_EQ(msg.getHeader("From").size(), 0u);
  msg.setHeader("Date", "d");
  EXPECT_EQ(msg.headerLines().back(), "Date: d");
}

TEST(MessageHeaders, DecodedSubject) {
  Message plain = Message::parse("Subject: Hello\r\n  World\r\n\r\n");
  EXPECT_EQ(plain.getDecodedSubject(), "Hello World");
  Message enc = Message::parse("Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= =?UTF-8?B?4oKs?=\r\n\r\n");
  EXPECT_EQ(enc.getDecodedSubject(), "Gr\xFC\xDF" "e\x80");  // euro sign in Windows-1252
  Message none = Message::parse("From: x\r\n\r\n");
  EXPECT_EQ(none.getDecodedSubject(), std::nullopt);
}

}  // namespace
}  // namespace email::util
