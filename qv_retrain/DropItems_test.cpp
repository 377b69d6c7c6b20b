#include "qv_retrain/DropItems.h"

#include <gtest/gtest.h>

#include "common/testing/TempDir.h"

namespace qv_retrain {
namespace {

const std::string kOle("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12);

TEST(DropItems, KindByExtensionThenContent) {
  struct Case {
    std::string name;
    std::string bytes;
    ItemKind kind;
  } cases[] = {
      {"a.MSG", "anything", ItemKind::Msg},
      {"a.eml", "not a message at all", ItemKind::Eml},  // ".eml" is taken as it stands
      {"Hello there.12.txt", "From: a@b\r\nSubject: x\r\n\r\nbody", ItemKind::Eml},
      {"noext", kOle, ItemKind::Msg},
      {"drag-n-drop", "From a@b Mon May 17 10:00:00 2004\nFrom: a@b\n\nx\n", ItemKind::Mbox},
      {"notes.txt", "just some text\n", ItemKind::Refused},
      {"", "Received: from x\r\n\tby y\r\nSubject: s\r\n\r\n", ItemKind::Eml},
      {"", " leading blank: x\r\n", ItemKind::Refused},
      {"", "", ItemKind::Refused},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyItem(c.name, c.bytes), c.kind) << c.name << "|" << c.bytes;
}

TEST(DropItems, SplitMboxKeepsEachMessage) {
  std::string mbox =
      "From a@b Mon May 17 10:00:00 2004\nFrom: a@b\nSubject: one\n\nbody 1\nFrom here on\n\n"
      "From c@d Mon May 17 11:00:00 2004\nFrom: c@d\nSubject: two\n\nbody 2\n";
  auto msgs = SplitMbox(mbox);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], "From: a@b\nSubject: one\n\nbody 1\nFrom here on\n");
  EXPECT_EQ(msgs[1], "From: c@d\nSubject: two\n\nbody 2\n");
}

TEST(DropItems, CopiesUnderOurNamesAndNeverTouchesTheSource) {
  common::testing::TempDir dir;
  std::string src = dir.write("../../x/..evil.eml", "From: a@b\r\n\r\nx");
  std::string txt = dir.write("plain.txt", "nothing");
  auto saved = SaveDropItems(dir.file("scratch"),
                             {DropSource::File(src), DropSource::File(txt), DropSource::Bytes("Subject: s\r\n\r\nb"),
                              DropSource::File(dir.file("missing.eml"))});
  ASSERT_EQ(saved.size(), 2u);
  for (const auto& p : saved) {
    EXPECT_EQ(p.rfind(dir.file("scratch/item-"), 0), 0u) << p;
    EXPECT_EQ(p.substr(p.size() - 4), ".eml");
  }
  EXPECT_TRUE(dir.exists("plain.txt"));
  EXPECT_EQ(dir.read("../../x/..evil.eml"), "From: a@b\r\n\r\nx");
  EXPECT_EQ(dir.names("scratch").size(), 2u);  // the refused item left nothing
}

TEST(DropItems, OverLimitItemIsRefused) {
  common::testing::TempDir dir;
  std::string big = "Subject: s\r\n\r\n" + std::string(kMaxDropItemBytes, 'x');
  std::string path = dir.write("big.eml", big);
  EXPECT_TRUE(SaveDropItems(dir.file("scratch"), {DropSource::File(path), DropSource::Bytes(big)}).empty());
  EXPECT_TRUE(dir.names("scratch").empty());
}

TEST(DropItems, HostileMailboxIsBounded) {
  std::string mbox;
  for (int i = 0; i < 200000; ++i) mbox += "From x\n\n";
  EXPECT_EQ(SplitMbox(mbox).size(), 200000u);
  EXPECT_FALSE(LooksLikeRfc822(std::string(1u << 20, 'a') + ":"));
}

}  // namespace
}  // namespace qv_retrain
