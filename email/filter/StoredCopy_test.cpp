// Tests of a stored copy read as the message that arrived: the POP3 reply's
// framing and the engine's marks taken off, every other copy as it stands.
#include "email/filter/StoredCopy.h"

#include <gtest/gtest.h>

#include "email/filter/JunkMarks.h"
#include "email/util/Message.h"

namespace email::filter {
namespace {

TEST(StoredCopy, Pop3ReplyReadsAsTheMessageItCarried) {
  struct Case {
    const char* name;
    std::string stored;
    std::string arrived;
  };
  const Case cases[] = {
      {"status line, stuffed lines, final dot",
       "+OK 490 octets\r\nFrom: a\r\nSubject: s\r\n\r\n..hidden\r\nplain\r\n...two\r\n..\r\n.\r\n",
       "From: a\r\nSubject: s\r\n\r\n.hidden\r\nplain\r\n..two\r\n.\r\n"},
      {"a lone dot the server let through stays", "+OK\r\nFrom: a\r\n\r\none\r\n.\r\ntwo\r\n.\r\n",
       "From: a\r\n\r\none\r\n.\r\ntwo\r\n"},
      {"the message's own first line begins +OK", "+OK 61 octets\r\n+OK computers: weekly\r\nFrom: a\r\n\r\nb\r\n.\r\n",
       "+OK computers: weekly\r\nFrom: a\r\n\r\nb\r\n"},
      {"LF line ends", "+OK message follows\nFrom: a\n\n..x\n.\n", "From: a\n\n.x\n"},
      {"no line end after the dot", "+OK\r\nFrom: a\r\n\r\nb\r\n.", "From: a\r\n\r\nb\r\n"},
      {"an empty message", "+OK 0 octets\r\n.\r\n", ""},
      // Not a reply: kept byte for byte.
      {"a message whose first line begins +OK", "+OK computers: weekly\r\nFrom: a\r\n\r\n..x\r\nb\r\n",
       "+OK computers: weekly\r\nFrom: a\r\n\r\n..x\r\nb\r\n"},
      {"+OK is not the status word", "+OKAY\r\nFrom: a\r\n\r\n..x\r\n.\r\n", "+OKAY\r\nFrom: a\r\n\r\n..x\r\n.\r\n"},
      {"a dropped item ending in a dot line", "From: a\r\n\r\n..x\r\n.\r\n", "From: a\r\n\r\n..x\r\n.\r\n"},
      {"a status line alone", "+OK 5 octets\r\n", "+OK 5 octets\r\n"},
      {"the status line ends in a dot", "+OK.\r\n", "+OK.\r\n"},
      {"a dot ending a line", "+OK\r\nFrom: a\r\n\r\nend.\r\n", "+OK\r\nFrom: a\r\n\r\nend.\r\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StoredCopy::withoutPop3Reply(c.stored), c.arrived) << c.name;
    EXPECT_EQ(StoredCopy::isPop3Reply(c.stored), c.stored != c.arrived) << c.name;
  }
}

// A junk message as the proxy files it (the reply with its status line, the
// tag, the engine's line and the final dot) reads as the message the server
// held, with its own lines that begin with a dot.
TEST(StoredCopy, ProxyCopyReadsAsArrived) {
  const std::string arrived =
      "From: a@example.net\r\nSubject: cheap pills\r\nTo: b@example.org\r\n\r\n.hidden offer\r\n..\r\nend\r\n";
  std::string reply = "+OK 490 octets\r\n";
  for (size_t pos = 0; pos < arrived.size();) {
    size_t next = arrived.find("\r\n", pos) + 2;
    if (arrived[pos] == '.') reply += '.';
    reply.append(arrived, pos, next - pos);
    pos = next;
  }
  reply += ".\r\n";
  util::Message msg = util::Message::parse(reply);
  JunkMarks::tagSubject(msg, false, 0.9, 0.1);
  JunkMarks::addJunkStats(msg, JunkMarks::headerValue(0.9, 0.1));
  const std::string stored = msg.toString();
  ASSERT_TRUE(stored.starts_with("+OK 490 octets\r\n")) << stored;
  ASSERT_NE(stored.find("\r\n..hidden offer\r\n...\r\nend\r\n.\r\n"), std::string::npos) << stored;
  EXPECT_EQ(StoredCopy::asArrived(stored), arrived);
}

}  // namespace
}  // namespace email::filter
