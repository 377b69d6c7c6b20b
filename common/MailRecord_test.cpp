/*
 * Tests the mail record format against records laid out byte by byte with handRecord. They cover
 * cutting and zero fill on encode, slot boundaries and 8-bit bytes in both directions, and the
 * code byte read whatever its length byte says. They also cover refused oversized lengths and
 * wrong sizes, and table files with a trailing torn piece, both read and appended to.
 */
#include "common/MailRecord.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testing/TempDir.h"
#include "platform/Files.h"

namespace common {
namespace {

using common::testing::TempDir;

// A record laid out by hand: zero bytes with (offset, text) pieces placed,
// each piece's first byte being the length byte.
std::string handRecord(std::initializer_list<std::pair<size_t, std::string>> pieces) {
  std::string r(838, '\0');
  for (const auto& [off, text] : pieces) {
    // Each text is placed whole after its length byte; callers pass texts already cut to their
    // slot.
    r[off] = char(text.size());
    r.replace(off + 1, text.size(), text);
  }
  return r;
}

TEST(MailRecord, EncodesCutsAndZeroFillsLikeAHandMadeRecord) {
  MailRecordData d;
  d.MsgType = "J";
  d.QVHash = "123";
  d.FromAddr = std::string(300, 'b');
  d.Subject = std::string(200, 'a');
  // The 300 b's and 200 a's come back cut to 255 and 128; the empty MD5Hash, DateStr and ListAddr
  // keep length 0.
  std::string expected = handRecord({{0, "J"}, {132, std::string(255, 'b')}, {388, std::string(128, 'a')}, {773, "123"}});
  EXPECT_EQ(std::string(toView(encodeMailRecord(d))), expected);
}

// Every slot at its boundaries: empty, exactly full, one byte over, and bytes
// above 127 (which must pass through unchanged and uncounted as characters).
TEST(MailRecord, EverySlotAtItsBoundaries) {
  struct Slot {
    std::string MailRecordData::*member;
    size_t at;
    size_t cap;
  };
  const Slot slots[] = {
      {&MailRecordData::MD5Hash, 2, 64},   {&MailRecordData::DateStr, 67, 64},
      {&MailRecordData::FromAddr, 132, 255}, {&MailRecordData::Subject, 388, 128},
      {&MailRecordData::ListAddr, 517, 255}, {&MailRecordData::QVHash, 773, 64},
  };
  for (const Slot& s : slots) {
    struct Case {
      std::string value;
      std::string stored;
    };
    std::string full(s.cap, 'x');
    std::string high = "caf\xE9 \x80 \xFF";
    // The last case is one byte over capacity and ends in two 0xE9 bytes. The cut keeps cap bytes,
    // so only one 0xE9 remains, because bytes are counted rather than characters.
    const Case cases[] = {
        {"", ""},
        {full, full},
        {full + "y", full},
        {high, high},
        {std::string(s.cap - 1, 'z') + "\xE9\xE9", std::string(s.cap - 1, 'z') + "\xE9"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE("slot at " + std::to_string(s.at) + ", value of " + std::to_string(c.value.size()) + " bytes");
      MailRecordData d;
      // MsgType is set in every case, so the expected record always carries the same code at bytes
      // 0 and 1.
      d.MsgType = "H";
      d.*s.member = c.value;
      std::string expected = handRecord({{0, "H"}});
      expected[s.at] = char(c.stored.size());
      expected.replace(s.at + 1, c.stored.size(), c.stored);
      std::string bytes(toView(encodeMailRecord(d)));
      EXPECT_EQ(bytes, expected);
      MailRecordData back = decodeMailRecord(bytes);
      EXPECT_EQ(back.*s.member, c.stored);
      EXPECT_EQ(back.MsgType, "H");
    }
  }
}

TEST(MailRecord, DecodeReadsTheCodeByteWhateverItsLengthSays) {
  for (char lengthByte : {'\0', '\1', '\7'}) {
    std::string r = handRecord({{773, "42"}});
    // A length byte of 7 is above MsgType's capacity of 1, yet the record decodes, because that
    // length byte is never checked.
    r[0] = lengthByte;
    r[1] = 'B';
    EXPECT_EQ(decodeMailRecord(r).MsgType, "B");
    EXPECT_EQ(decodeMailRecord(r).QVHash, "42");
  }
}

TEST(MailRecord, DecodeIgnoresWhatOtherWritersLeaveAfterTheText) {
  std::string r = handRecord({{0, "J"}, {388, "Hi"}, {773, "7"}});
  // Subject's length byte is at 388 and "Hi" fills 389 and 390, so the filler starting at 391 lies
  // past the text.
  r.replace(391, 20, std::string(20, '#'));  // after "Hi"
  r.replace(776, 30, std::string(30, '\xFF'));
  MailRecordData d = decodeMailRecord(r);
  EXPECT_EQ(d.Subject, "Hi");
  EXPECT_EQ(d.QVHash, "7");
}

TEST(MailRecord, DecodeRejectsALengthAboveItsSlot) {
  // Each length is one or more above its slot's capacity, for example 65 over 64 and 129 over 128.
  const std::pair<size_t, int> cases[] = {{773, 65}, {773, 200}, {773, 255}, {2, 65}, {67, 65}, {388, 129}};
  for (auto [at, length] : cases) {
    SCOPED_TRACE(at);
    std::string r = handRecord({{0, "H"}, {773, "1"}});
    r[at] = char(length);
    EXPECT_THROW(decodeMailRecord(r), RecordFormatError);
  }
  // The largest legal lengths of the two 255-byte slots decode.
  std::string r = handRecord({{0, "H"}, {132, std::string(255, 'f')}, {517, std::string(255, 'l')}});
  EXPECT_EQ(decodeMailRecord(r).ListAddr, std::string(255, 'l'));
  // One byte short of a record is refused before any slot is read.
  EXPECT_THROW(decodeMailRecord(r.substr(0, 837)), RecordFormatError);
}

TEST(MailTable, TrailingPieceIsNotARecord) {
  MailRecordData a{"H", "", "d1", "f1", "s1", "", "1"};
  MailRecordData b{"J", "", "d2", "f2", "s2", "", "2"};
  // Two records plus a 100-byte trailing piece; the piece is dropped, not decoded.
  std::string content = encodeMailTable({a, b}) + std::string(100, 'q');
  auto records = decodeMailTable(content);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], a);
  EXPECT_EQ(records[1], b);
  EXPECT_TRUE(decodeMailTable("").empty());
  // 837 bytes hold no whole record, so nothing is decoded and no length byte is checked.
  EXPECT_TRUE(decodeMailTable(std::string(837, 'x')).empty());
}

TEST(MailTable, AppendAfterATornRecordKeepsEveryWholeRecordAligned) {
  TempDir dir;
  std::string path = dir.file("mailrec.dat");
  MailRecordData a{"H", "", "d1", "f1", "s1", "", "1"};
  MailRecordData b{"J", "", "d2", "f2", "s2", "", "2"};
  MailRecordData c{"J", "", "d3", "f3", "s3", "", "3"};
  // A writer died in the middle of its third record.
  ASSERT_TRUE(platform::writeFileAtomic(path, encodeMailTable({a, b}) + std::string(toView(encodeMailRecord(c))).substr(0, 400)));
  // The file held 2076 bytes: two records and 400 bytes of a third. 1676 bytes are kept and 838
  // are appended.
  ASSERT_TRUE(appendMailRecord(path, encodeMailRecord(c)));
  auto content = platform::readFile(path);
  ASSERT_TRUE(content);
  // 2514 bytes is exactly three records.
  EXPECT_EQ(content->size(), 3 * kMailRecordSize);
  auto records = decodeMailTable(*content);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], a);
  EXPECT_EQ(records[1], b);
  EXPECT_EQ(records[2], c);
}

TEST(MailTable, AppendCreatesAMissingTableAndRewriteReplacesIt) {
  TempDir dir;
  std::string path = dir.file("mailrec.dat");
  MailRecordData a{"H", "", "d1", "f1", "s1", "", "1"};
  ASSERT_TRUE(appendMailRecord(path, encodeMailRecord(a)));
  // Appending to a missing file creates it holding exactly one record.
  EXPECT_EQ(platform::fileSize(path), int64_t(kMailRecordSize));
  ASSERT_TRUE(rewriteMailTable(path, ""));
  EXPECT_EQ(platform::fileSize(path), 0);
  // Only mailrec.dat remains after the atomic rewrite.
  EXPECT_EQ(platform::listDirectory(dir.str())->size(), 1u);  // no temporary left behind
  // A missing parent folder makes the append fail.
  EXPECT_FALSE(appendMailRecord(dir.file("missing/mailrec.dat"), encodeMailRecord(a)));
}

}  // namespace
}  // namespace common
