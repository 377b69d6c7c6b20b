#include "qv_retrain/DropItems.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <future>

#include "common/testing/TempDir.h"
#include "common/testing/PeakMemory.h"
#include "qv_retrain/testing/ShelfFixture.h"

namespace qv_retrain {
namespace {

// The tests of whole drops run in an installation folder, where the drop
// layer writes its trace lines.
using DropItemsTest = testing::ShelfFixture;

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

TEST_F(DropItemsTest, CopiesUnderOurNamesAndNeverTouchesTheSource) {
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

TEST_F(DropItemsTest, OverLimitItemIsRefused) {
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

// One level of ">From " quoting is undone in every message, as mailbox
// readers do; the separator lines themselves are not part of a message.
TEST(DropItems, SplitMboxUndoesOneLevelOfFromQuoting) {
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {">From here\n", "From here\n"},
      {">>From here\n", ">From here\n"},
      {">>>From here\r\n", ">>From here\r\n"},
      {"> From here\n", "> From here\n"},
      {">Fromage\n", ">Fromage\n"},
      {"a >From b\n", "a >From b\n"},
      {">\n", ">\n"},
      {"x\n>From a\n>From b\nFrom c\n", "x\nFrom a\nFrom b\nFrom c\n"},  // "From c" follows no empty line
  };
  for (const auto& c : cases) {
    std::string mbox = "From a@b Mon May 17 10:00:00 2004\nFrom: a@b\n\n" + c.body + "\nFrom c@d Mon May 17 10:00:00 2004\n"
                       "Subject: 2\n\n" + c.body;
    auto msgs = SplitMbox(mbox);
    ASSERT_EQ(msgs.size(), 2u) << c.body;
    EXPECT_EQ(msgs[0], "From: a@b\n\n" + c.expected) << c.body;
    EXPECT_EQ(msgs[1], "Subject: 2\n\n" + c.expected) << c.body;
  }
}

// finishesWithin runs a drop on another thread; false when it has not returned
// after the bound (the drop is then unblocked by opening unblock, if given).
bool finishesWithin(std::chrono::seconds bound, const std::function<void()>& work, const std::string& unblock = "") {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(bound) == std::future_status::ready) return true;
  if (!unblock.empty()) {
    int fd = ::open(unblock.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  done.wait();
  return false;
}

// Items that are not regular files are refused at once and leave nothing:
// a FIFO (whose open would wait for a writer for ever), a link to an endless
// device, a folder; the regular file beside them is still taken.
TEST_F(DropItemsTest, OnlyRegularFilesAreReadAndNeverWaitedFor) {
  ASSERT_EQ(::mkfifo(dir.file("pipe.eml").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.eml").c_str()), 0);
  dir.mkdir("folder.eml");
  std::string good = dir.write("good.eml", "From: a@b\r\n\r\nx");
  std::vector<std::string> saved;
  EXPECT_TRUE(finishesWithin(
      std::chrono::seconds(20),
      [&] {
        saved = SaveDropItems(dir.file("scratch"),
                              {DropSource::File(dir.file("pipe.eml")), DropSource::File(dir.file("zero.eml")),
                               DropSource::File(dir.file("folder.eml")), DropSource::File(good)});
      },
      dir.file("pipe.eml")));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(dir.names("scratch").size(), 1u);
  EXPECT_NE(dir.read("app.log").find("Drop : an item is not taken: "), std::string::npos);
}

// The largest mailbox taken, made of empty messages: it takes no more than
// twice its size in memory (only one message is held at a time).
TEST_F(DropItemsTest, LargestMailboxOfEmptyMessagesStaysSmall) {
  std::string mbox;
  mbox.reserve(kMaxDropItemBytes);
  while (mbox.size() + 8 <= kMaxDropItemBytes) mbox += "From x\n\n";
  const std::string path = dir.write("big.mbox", mbox);
  mbox = std::string();
  auto start = std::chrono::steady_clock::now();
  size_t grew = common::testing::PeakGrowth([&] {
    if (!SaveDropItems(dir.file("scratch"), {DropSource::File(path)}).empty()) _exit(3);
  });
  EXPECT_LT(grew, 2 * kMaxDropItemBytes) << grew;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// A mailbox of the largest size made of the smallest messages gives at most
// the message limit of files.
TEST_F(DropItemsTest, MailboxGivesAtMostTheMessageLimit) {
  const std::string one = "From x\nSubject: s\n\n";
  std::string mbox;
  mbox.reserve(kMaxDropItemBytes);
  while (mbox.size() + one.size() <= kMaxDropItemBytes) mbox += one;
  const std::string path = dir.write("many.mbox", mbox);
  auto start = std::chrono::steady_clock::now();
  auto saved = SaveDropItems(dir.file("scratch"), {DropSource::File(path)});
  EXPECT_EQ(saved.size(), kMaxMboxMessages);
  EXPECT_EQ(dir.names("scratch").size(), kMaxMboxMessages);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
  EXPECT_NE(dir.read("app.log").find("Drop : a mailbox holds more than 10000 messages; the rest is not taken"),
            std::string::npos);
}

}  // namespace
}  // namespace qv_retrain
