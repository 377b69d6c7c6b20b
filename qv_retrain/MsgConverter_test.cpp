#include "qv_retrain/MsgConverter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Files.h"
#include "qv_retrain/DropShelfCore.h"
#include "qv_retrain/testing/ChainItems.h"
#include "qv_retrain/testing/MsgFixture.h"
#include "qv_retrain/testing/ShelfFixture.h"

namespace qv_retrain {
namespace {

using testing::ChainShape;

class MsgConverterTest : public testing::ShelfFixture {
 protected:
  std::string goodItem(const std::string& name) {
    testing::MsgFixture m;
    m.utf16(0x0037, "Caf\xC3\xA9 offer");
    m.utf16(0x0C1F, "bob@x.org");
    m.ansi(0x1000, "Hello\r\nthere\r\n");
    m.time(0x0E06, 1084824429);
    m.attach("report.txt", "text/plain", "attached bytes");
    EXPECT_TRUE(m.write(dir.file(name)));
    return dir.file(name);
  }
  // drop files a copy of the item as a drop into bucket 1 does.
  bool drop(DropShelfCore& core, const std::string& item, int n) {
    const std::string raw = core.ScratchDir + "/item-" + std::to_string(n) + ".msg";
    platform::writeFileAtomic(raw, dir.read(item), 0600);
    const bool filed = core.HandleFileSave(1, raw);
    core.HandleDropComplete(1, raw);
    return filed;
  }
  // refusals: the trace lines of refused items.
  std::vector<std::string> refusals() {
    std::vector<std::string> lines;
    const std::string log = dir.exists("app.log") ? dir.read("app.log") : "";
    for (size_t at = log.find("HandleFileSave : "); at != std::string::npos; at = log.find("HandleFileSave : ", at + 1))
      lines.push_back(log.substr(at, log.find_first_of("\r\n", at) - at));
    return lines;
  }
};

// The converter program gives the same conversion as the reader run here.
TEST_F(MsgConverterTest, ConversionIsTheSameInTheConverter) {
  const std::string item = goodItem("a.msg");
  std::string err;
  const auto here = ConvertMsg(item, &err);
  ASSERT_TRUE(here) << err;
  const auto apart = ConvertMsgApart(item, MsgConverterPath(), &err);
  ASSERT_TRUE(apart) << err;
  EXPECT_EQ(apart->rfc822, here->rfc822);
  EXPECT_EQ(apart->fields.DateStr, here->fields.DateStr);
  EXPECT_EQ(apart->fields.FromAddr, here->fields.FromAddr);
  EXPECT_EQ(apart->fields.Subject, "Caf\xE9 offer");
  // What the converter refuses is refused with its reason.
  dir.write("junk.msg", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\xff'));
  EXPECT_FALSE(ConvertMsgApart(dir.file("junk.msg"), MsgConverterPath(), &err));
  std::string direct;
  ConvertMsg(dir.file("junk.msg"), &direct);
  EXPECT_EQ(err, direct);
}

// Items whose chains of sectors pass the check but crash the compound file
// reader (its stack, its heap) or keep it busy for minutes are each refused
// with one line, and the next good item is filed; the session closes and
// gives the table's lock back.
TEST_F(MsgConverterTest, ItemsThatHurtTheReaderAreRefusedOneByOne) {
  const struct {
    const char* name;
    ChainShape shape;
  } cases[] = {
      {"small-block table past the end", ChainShape::SmallTablePastTheEnd},
      {"small-block table whose size wraps", ChainShape::SmallTableSizeWraps},
      {"streams sharing one chain", ChainShape::StreamsShareOneChain},
  };
  const std::string good = goodItem("good.msg");
  DropShelfCore core{DropShelfHooks{}};
  ASSERT_EQ(core.Open(), DropShelfCore::OpenResult::Ok);
  ASSERT_TRUE(dir.exists("mailrec.lock"));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string item = dir.file("hostile.msg");
    ASSERT_TRUE(testing::writeChainItem(item, c.shape));
    EXPECT_EQ(MsgShapeFault(item), "");  // past the check: only the reader meets the fault
    const size_t before = refusals().size();
    EXPECT_FALSE(drop(core, item, ++n));
    const auto lines = refusals();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back().rfind("HandleFileSave : the message item could not be converted: the converter ", 0), 0u)
        << lines.back();
    EXPECT_TRUE(dir.names("MsgStore/New").empty());
    EXPECT_TRUE(dir.names("MsgStore/Drop.tmp").empty());
  }
  EXPECT_TRUE(drop(core, good, ++n));
  EXPECT_EQ(dir.names("MsgStore/New").size(), 1u);
  EXPECT_EQ(core.NewList.size(), 1u);
  core.Close(1, 1, false);
  EXPECT_FALSE(dir.exists("mailrec.lock"));
}

// A converter that is missing, or that gives something other than its
// answer, refuses the item with a reason; nothing is taken from it.
TEST_F(MsgConverterTest, ConverterFailuresRefuseTheItem) {
  const std::string item = goodItem("a.msg");
  std::string err;
  EXPECT_FALSE(ConvertMsgApart(item, dir.file("no-such-converter"), &err));
  EXPECT_EQ(err, "the message item could not be converted: the converter could not be started");
  EXPECT_FALSE(ConvertMsgApart(item, "/bin/false", &err));
  EXPECT_EQ(err, "the message item could not be converted: the converter ended with status 1");
  EXPECT_FALSE(ConvertMsgApart(item, "/bin/echo", &err));  // "ITEM\n": not an answer
  EXPECT_EQ(err, "the message item could not be converted: the converter gave no conversion");
}

TEST(MsgConversionTextTest, ReadBackAsWrittenOrRefused) {
  MsgConversion conv;
  conv.fields.DateStr = "2004.05.17 at 03:07:09 PM";
  conv.fields.FromAddr = "bob@x.org";
  conv.fields.Subject = "two\nlines";
  conv.rfc822 = std::string("Subject: x\r\n\r\n\0body\n", 20);
  const std::string text = EncodeMsgConversion(conv, "");
  std::string err;
  auto back = DecodeMsgConversion(text, &err);
  ASSERT_TRUE(back) << err;
  EXPECT_EQ(back->fields.DateStr, conv.fields.DateStr);
  EXPECT_EQ(back->fields.FromAddr, conv.fields.FromAddr);
  EXPECT_EQ(back->fields.Subject, conv.fields.Subject);
  EXPECT_EQ(back->rfc822, conv.rfc822);

  EXPECT_FALSE(DecodeMsgConversion(EncodeMsgConversion(std::nullopt, "not a message item"), &err));
  EXPECT_EQ(err, "not a message item");
  const std::string broken = "the message item could not be converted: the converter gave no conversion";
  for (const std::string& bad : {std::string(), text.substr(0, text.size() - 1), text + "x",
                                 std::string("converted\n99999999999999\n"), std::string("converted\n-1\n")}) {
    EXPECT_FALSE(DecodeMsgConversion(bad, &err)) << bad;
    EXPECT_EQ(err, broken) << bad;
  }
}

}  // namespace
}  // namespace qv_retrain
