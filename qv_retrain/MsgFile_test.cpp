#include "qv_retrain/MsgFile.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qv_retrain/DropShelfCore.h"
#include "qv_retrain/EmlFields.h"
#include "qv_retrain/testing/MsgFixture.h"
#include "qv_retrain/testing/ShelfFixture.h"

namespace qv_retrain {
namespace {

using testing::MsgFixture;

class MsgFileTest : public testing::ShelfFixture {
 protected:
  // item: a message with subject, sender, body and delivery time.
  MsgFixture item(bool withAttachment) {
    MsgFixture m;
    m.utf16(0x0037, "Caf\xC3\xA9 offer");
    m.utf16(0x0C1F, "bob@x.org");
    m.utf16(0x0C1A, "Bob Smith");
    m.utf16(0x0E04, "Alice");
    m.ansi(0x1000, "Hello\r\nthere\r\n");
    m.time(0x0E06, 1084824429);
    if (withAttachment) m.attach("report.txt", "text/plain", "attached bytes");
    return m;
  }
};

TEST_F(MsgFileTest, FieldsAndMessage) {
  ASSERT_TRUE(item(true).write(dir.file("a.msg")));
  std::string err;
  auto conv = ConvertMsg(dir.file("a.msg"), &err);
  ASSERT_TRUE(conv) << err;
  EXPECT_EQ(conv->fields.DateStr, "2004.05.17 at 03:07:09 PM");
  EXPECT_EQ(conv->fields.FromAddr, "bob@x.org");
  EXPECT_EQ(conv->fields.Subject, "Caf\xE9 offer");
  // Our own reading of the message we wrote gives the same fields.
  MessageFields again = ParseEml(conv->rfc822);
  EXPECT_EQ(again.Subject, "Caf\xE9 offer");
  EXPECT_EQ(again.FromAddr, "bob@x.org");
  EXPECT_NE(conv->rfc822.find("Content-Disposition: attachment; filename=\"report.txt\""), std::string::npos);
  EXPECT_NE(conv->rfc822.find("SGVsbG8NCnRoZXJlDQo="), std::string::npos);  // the body, base64
  // One item always converts to the same bytes.
  EXPECT_EQ(ConvertMsg(dir.file("a.msg"), &err)->rfc822, conv->rfc822);
}

TEST_F(MsgFileTest, TransportHeadersLoseTheirMimeLines) {
  MsgFixture m = item(false);
  m.utf16(0x007D,
          "Received: from a by b; Mon, 17 May 2004 20:07:09 +0000\r\nFrom: Bob <bob@x.org>\r\nSubject: orig\r\n"
          "Content-Type: multipart/alternative;\r\n\tboundary=\"zzz\"\r\nMIME-Version: 1.0\r\nX-Tag: 1\r\n\r\n");
  ASSERT_TRUE(m.write(dir.file("h.msg")));
  auto conv = ConvertMsg(dir.file("h.msg"), nullptr);
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->rfc822.rfind("Received: from a by b;", 0), 0u);
  EXPECT_EQ(conv->rfc822.find("zzz"), std::string::npos);
  EXPECT_NE(conv->rfc822.find("X-Tag: 1\r\nMIME-Version: 1.0\r\nContent-Type: text/plain"), std::string::npos);
}

TEST_F(MsgFileTest, NotAMessageItem) {
  std::string err;
  dir.write("junk.msg", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\xff'));
  EXPECT_FALSE(ConvertMsg(dir.file("junk.msg"), &err));
  EXPECT_NE(err, "");
  dir.write("empty.msg", "");
  EXPECT_FALSE(ConvertMsg(dir.file("empty.msg"), &err));
  MsgFixture nothing;
  nothing.time(0x0E06, 1);
  ASSERT_TRUE(nothing.write(dir.file("nothing.msg")));
  EXPECT_FALSE(ConvertMsg(dir.file("nothing.msg"), &err));
  // a truncated compound file
  ASSERT_TRUE(item(true).write(dir.file("t.msg")));
  std::string whole = dir.read("t.msg");
  dir.write("t.msg", whole.substr(0, whole.size() / 2));
  auto conv = ConvertMsg(dir.file("t.msg"), &err);  // must not crash; may or may not read
  (void)conv;
}

TEST_F(MsgFileTest, DroppedItemIsFiledAsOneEmlAndFoundAgainAsDuplicate) {
  ASSERT_TRUE(item(true).write(dir.file("a.msg")));
  DropShelfCore core{DropShelfHooks{}};
  ASSERT_EQ(core.Open(), DropShelfCore::OpenResult::Ok);
  for (int k = 0; k < 2; ++k) {
    std::string raw = core.ScratchDir + "/item-" + std::to_string(k) + ".msg";
    platform::writeFileAtomic(raw, dir.read("a.msg"), 0600);
    EXPECT_EQ(core.HandleFileSave(1, raw), k == 0);
    core.HandleDropComplete(1, raw);
  }
  auto names = dir.names("MsgStore/New");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].size(), 1 + 32 + 4u);
  EXPECT_EQ(names[0][0], 'J');
  EXPECT_EQ(names[0].substr(33), ".eml");
  EXPECT_EQ(names[0].substr(1, 32), Md5OfFile(dir.file("MsgStore/New/" + names[0])));
  EXPECT_TRUE(dir.names("MsgStore/Drop.tmp").empty());
  EXPECT_EQ(core.NewList.size(), 1u);
  core.Close(1, 1, false);
}

// msgconvert (Email::Outlook::Message) reads our fixtures like we do.
TEST_F(MsgFileTest, AgreesWithMsgconvert) {
  if (std::system("command -v msgconvert >/dev/null 2>&1") != 0) GTEST_SKIP() << "msgconvert is not installed";
  MsgFixture m = item(false);
  ASSERT_TRUE(m.write(dir.file("c.msg")));
  std::string cmd = "cd '" + dir.str() + "' && msgconvert --outfile c.ref.eml c.msg >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  MessageFields theirs = ParseEml(dir.read("c.ref.eml"));
  auto ours = ConvertMsg(dir.file("c.msg"), nullptr);
  ASSERT_TRUE(ours);
  MessageFields mine = ParseEml(ours->rfc822);
  EXPECT_EQ(mine.Subject, theirs.Subject);
  EXPECT_EQ(mine.FromAddr, theirs.FromAddr);
  EXPECT_NE(dir.read("c.ref.eml").find("Hello"), std::string::npos);
}

}  // namespace
}  // namespace qv_retrain
