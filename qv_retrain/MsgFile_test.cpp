#include "qv_retrain/MsgFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/Files.h"
#include "qv_retrain/DropShelfCore.h"
#include "qv_retrain/EmlFields.h"
#include "qv_retrain/DropItems.h"
#include "qv_retrain/testing/MsgFixture.h"
#include "common/testing/CpuTime.h"
#include "common/testing/PeakMemory.h"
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

// sharedChainItem writes an item whose attachments all point at the sectors
// of the first one (a 1 MiB stream): read naively, the 500 attachments of a
// few MiB give about 700 MiB of message.
std::string sharedChainItem(const common::testing::TempDir& d, const MsgFixture& base, int attachments = 500) {
  MsgFixture m = base;
  m.attach("big.bin", "application/octet-stream", std::string(1u << 20, 'z'));
  for (int i = 1; i < attachments; ++i) m.attach("a.bin", "application/octet-stream", std::string(4096, 'a'));
  const std::string path = d.file("shared.msg");
  if (!m.write(path)) return "";
  // Point every attachment's data entry (name, start sector at 116, size at
  // 120) at the first one's sectors.
  std::string bytes = d.read("shared.msg");
  std::string name;
  for (char c : std::string("__substg1.0_37010102")) name += std::string{c, '\0'};
  std::string first;
  for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
    if (at % 128 != 0) continue;
    if (first.empty())
      first = bytes.substr(at + 116, 8);
    else
      bytes.replace(at + 116, 8, first);
  }
  d.write("shared.msg", bytes);
  return path;
}

// Streams that share their sectors are counted each time they are read: the
// item is refused quickly and in bounded memory, with the reason.
TEST_F(MsgFileTest, SharedSectorsCannotBlowTheMessageUp) {
  const std::string path = sharedChainItem(dir, item(false));
  ASSERT_FALSE(path.empty());
  ASSERT_LT(dir.read("shared.msg").size(), 4u << 20);
  auto start = std::chrono::steady_clock::now();
  size_t grew = common::testing::PeakGrowth([&] {
    std::string err;
    auto conv = ConvertMsg(path, &err);
    if (conv || err != "the message item's streams hold more than the item") _exit(3);
  });
  EXPECT_LT(grew, 8 * kMaxDropItemBytes);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  // Dropped, it leaves nothing behind but a trace line.
  DropShelfCore core{DropShelfHooks{}};
  ASSERT_EQ(core.Open(), DropShelfCore::OpenResult::Ok);
  std::string raw = core.ScratchDir + "/item-1.msg";
  platform::writeFileAtomic(raw, dir.read("shared.msg"), 0600);
  EXPECT_FALSE(core.HandleFileSave(1, raw));
  core.HandleDropComplete(1, raw);
  EXPECT_TRUE(dir.names("MsgStore/New").empty());
  EXPECT_TRUE(dir.names("MsgStore/Drop.tmp").empty());
  EXPECT_NE(dir.read("app.log").find("HandleFileSave : the message item's streams hold more than the item"),
            std::string::npos);
  core.Close(1, 1, false);
}

// An item of 1 MiB whose 44 attachments share the sectors of one would give
// a message of 60 MiB, under the drop limit: what is read may not pass the
// item's own size, so the message stays within a small multiple of it. The
// same attachment once is converted.
TEST_F(MsgFileTest, MessageStaysWithinASmallMultipleOfTheItem) {
  const std::string path = sharedChainItem(dir, item(false), 44);
  ASSERT_FALSE(path.empty());
  const size_t size = dir.read("shared.msg").size();
  ASSERT_LT(size, 2u << 20);
  std::string err;
  const int64_t took = common::testing::cpuNanosOf([&] { EXPECT_FALSE(ConvertMsg(path, &err)); });
  EXPECT_EQ(err, "the message item's streams hold more than the item");
  // Reading and encoding 44 MiB takes far longer than refusing at 2 MiB.
  EXPECT_LT(took, common::testing::cpuBound(1, 5));
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the reader's memory
  const size_t grew = common::testing::PeakGrowth([&] {
    if (ConvertMsg(path, nullptr)) _exit(3);
  });
  EXPECT_LT(grew, 8 * size + (4 << 20));
#endif

  MsgFixture once = item(false);
  once.attach("big.bin", "application/octet-stream", std::string(1u << 20, 'z'));
  ASSERT_TRUE(once.write(dir.file("once.msg")));
  auto conv = ConvertMsg(dir.file("once.msg"), &err);
  ASSERT_TRUE(conv) << err;
  EXPECT_LT(conv->rfc822.size(), 2 * dir.read("once.msg").size());
}

// The directory is checked before the compound file reader walks it
// (recursively: a chain of 40,000 entries overflowed its stack). A tree
// deeper, or of more entries, than a message item has is refused with the
// reason, quickly and in little memory; one just under the limits is read.
TEST_F(MsgFileTest, DirectoryNoMessageHasIsRefusedBeforeItIsWalked) {
  using testing::DirectoryShape;
  struct Case {
    const char* name;
    uint32_t entries;
    DirectoryShape shape;
    const char* refusal;  // null: converted
  };
  const char* deep = "the message item's directory is deeper than a message has";
  const Case cases[] = {
      {"left chain of 40,000", 40000, DirectoryShape::LeftChain, deep},
      {"right chain of 40,000", 40000, DirectoryShape::RightChain, deep},
      {"storages 40,000 deep", 40000, DirectoryShape::Nested, deep},
      {"chain one past the limit", 1001, DirectoryShape::LeftChain, deep},
      {"chain at the limit", 1000, DirectoryShape::RightChain, nullptr},
      {"30,000 in one storage", 30000, DirectoryShape::Balanced,
       "the message item has more entries in one storage than a message has"},
      {"one storage at the limit", 4096, DirectoryShape::Balanced, nullptr},
      {"100,000 in storages of 4,000", 100000, DirectoryShape::Grouped,
       "the message item has more entries than a message has"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("dir.msg");
    ASSERT_TRUE(testing::writeDirectoryItem(path, c.entries, c.shape)) << c.name;
    std::string err;
    std::optional<MsgConversion> conv;
    const int64_t took = common::testing::cpuNanosOf([&] { conv = ConvertMsg(path, &err); });
    EXPECT_EQ(conv.has_value(), c.refusal == nullptr) << c.name << ": " << err;
    if (c.refusal) {
      EXPECT_EQ(err, c.refusal) << c.name;
    }
    // Refusing reads the directory once; the reader's sorted insertion of
    // 30,000 siblings takes seconds, of 100,000 in storages of 4,000 too.
    EXPECT_LT(took, common::testing::cpuBound(1, 5)) << c.name;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the reader's memory
    const size_t grew = common::testing::PeakGrowth([&] { ConvertMsg(path, nullptr); });
    EXPECT_LT(grew, 2 * platform::fileSize(path).value_or(0) + (4 << 20)) << c.name;
#endif
  }
}

// The allocation table is read as the compound file reader reads it. An
// item whose header counts none of the extra sectors that list its table
// past the first 109 sectors (the reader then takes the rest of the table as
// zeros and runs the directory's chain on through sectors 0, 1, ...) is
// refused, quickly and in little memory, before the reader sees it; so is
// one whose list of extra sectors loops. Counted rightly, the same item is
// read.
TEST_F(MsgFileTest, AllocationTableIsReadAsTheCompoundFileReaderReadsIt) {
  using testing::TableList;
  const char* uncounted = "the message item's allocation table is not the one its header describes";
  struct Case {
    const char* name;
    uint32_t hidden;
    bool balanced;
    TableList list;
    const char* refusal;  // null: converted
  };
  const Case cases[] = {
      {"a chain of 55,600 behind the uncounted part", 55600, false, TableList::Uncounted, uncounted},
      {"a chain of 32,000 behind the uncounted part", 32000, false, TableList::Uncounted, uncounted},
      {"55,600 in one storage behind the uncounted part", 55600, true, TableList::Uncounted, uncounted},
      {"a counted extra sector that names itself", 55600, false, TableList::LoopCounted,
       "a sector chain of the message item loops"},
      {"counted rightly", 55600, false, TableList::Counted, nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("table.msg");
    ASSERT_TRUE(testing::writeTableGapItem(path, c.hidden, c.balanced, c.list)) << c.name;
    // First in a child process: the reader's recursion through the chain of
    // 55,600 overflowed its stack.
    const size_t grew = common::testing::PeakGrowth([&] {
      std::string err;
      const auto conv = ConvertMsg(path, &err);
      if (conv.has_value() != (c.refusal == nullptr) || (c.refusal && err != c.refusal)) _exit(3);
    });
    EXPECT_NE(grew, SIZE_MAX) << c.name << ": the conversion crashed or gave another answer";
    if (grew == SIZE_MAX) continue;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the reader's memory
    EXPECT_LT(grew, 2 * static_cast<size_t>(platform::fileSize(path).value_or(0)) + (4 << 20)) << c.name;
#endif
    // The reader's sorted insertion of 32,000 or 55,600 siblings takes
    // many seconds; refusing reads the table once.
    std::string err;
    const int64_t took = common::testing::cpuNanosOf([&] { ConvertMsg(path, &err); });
    EXPECT_LT(took, common::testing::cpuBound(1, 5)) << c.name;
  }
}

// A directory whose chain of sectors loops (the reader stops it at the
// loop, and reads the entries that lie past it as missing) is refused.
TEST_F(MsgFileTest, DirectoryChainThatLoopsIsRefused) {
  ASSERT_TRUE(item(true).write(dir.file("a.msg")));
  const std::string whole = dir.read("a.msg");
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(whole[at + static_cast<size_t>(i)]);
    return v;
  };
  const size_t table = testing::compound::sectorAt(u32(0x4C));  // the item's one table sector
  std::vector<uint32_t> chain;
  for (uint32_t s = u32(0x30); s < 128 && chain.size() < 128; s = u32(table + 4 * s)) chain.push_back(s);
  ASSERT_GE(chain.size(), 3u);
  const struct {
    const char* name;
    uint32_t from, to;
  } cases[] = {
      {"the first names itself", chain[0], chain[0]},
      {"the second names itself", chain[1], chain[1]},
      {"the last names the first", chain.back(), chain[0]},
  };
  for (const auto& c : cases) {
    std::string looped = whole;
    testing::compound::put32(looped, table + 4 * size_t{c.from}, c.to);
    dir.write("loop.msg", looped);
    std::string err;
    EXPECT_FALSE(ConvertMsg(dir.file("loop.msg"), &err)) << c.name;
    EXPECT_EQ(err, "a sector chain of the message item loops") << c.name;
  }
}

// A lone CR in the transport headers ends a line: it does not reach the
// message's header as it stands, and the MIME line after it still goes.
TEST_F(MsgFileTest, LoneCarriageReturnInTransportHeadersEndsALine) {
  MsgFixture m = item(false);
  m.utf16(0x007D, "X-A: 1\rContent-Type: text/html\rX-B: 2\r\nX-C: 3\n\r\n");
  ASSERT_TRUE(m.write(dir.file("cr.msg")));
  auto conv = ConvertMsg(dir.file("cr.msg"), nullptr);
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->rfc822.rfind("X-A: 1\r\nX-B: 2\r\nX-C: 3\r\nMIME-Version: 1.0\r\nContent-Type: text/plain;", 0), 0u)
      << conv->rfc822.substr(0, 200);
}

// The limit is on the whole message: an attachment whose encoded form just
// fits is converted, one whose encoded form passes the limit is refused.
TEST_F(MsgFileTest, WholeMessageLimit) {
  struct Case {
    size_t attachment;
    bool converted;
  } cases[] = {{46u << 20, true}, {49u << 20, false}};
  for (const auto& c : cases) {
    MsgFixture m = item(false);
    m.attach("big.bin", "application/octet-stream", std::string(c.attachment, 'q'));
    ASSERT_TRUE(m.write(dir.file("big.msg")));
    std::string err;
    auto conv = ConvertMsg(dir.file("big.msg"), &err);
    EXPECT_EQ(conv.has_value(), c.converted) << c.attachment << " " << err;
    if (conv) {
      EXPECT_LE(conv->rfc822.size(), kMaxDropItemBytes);
    }
  }
}

}  // namespace
}  // namespace qv_retrain
