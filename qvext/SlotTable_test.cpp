/*
 * Exercises the message slot table and the settings and trace behaviour it relies on. Each fixture
 * test builds a table whose environment points at a fresh temporary folder and an address book, so
 * a settings file exists only once a test writes it. TraceCapture records trace lines as they are
 * produced, and WriteCapture records the actual writes to standard output. Together they show four
 * things: slots are handed out lowest-free-first, failures free their slot, and readers ignore bad
 * slots. The setting Block.ForeignEmail is reread only when its file's modification stamp changes,
 * and a message's lines reach the output in one write when its slot is destroyed.
 */
#include "qvext/SlotTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/testing/TempDir.h"
#include "platform/Files.h"
#include "qvext/AddressBook.h"
#include "qvext/testing/TraceCapture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The raw text is 31 bytes: 16 for the subject line, 2 for the blank line and 13 for the body
// line, which is why the traces read "Message size: 31".
const std::string kSmall = "Subject: hello\r\n\r\nHello there\r\n";

class SlotTableTest : public ::testing::Test {
 protected:
  // The table is built from env(), which reads dir_ and book_, so those two members must stay
  // declared before table_ to be constructed first.
  SlotTableTest() : table_(env()) {}
  qvext::SenderCheckEnv env() {
    qvext::SenderCheckEnv e;
    e.filterFile = dir_.file("filter.cfg");
    e.settingsFile = dir_.file("Quelvane.cfg");
    e.book = &book_;
    return e;
  }
  // verdictOf: the rules verdict of a message checked through the table.
  std::string verdictOf(const std::string& raw) {
    // Check flag 1 makes create compute a verdict. The slot is destroyed again, so each call
    // leaves the table as it found it, while msgCount still grows by one.
    int32_t slot = table_.create(raw, 1);
    std::string v;
    table_.error(slot, v);
    table_.destroy(slot);
    return v;
  }
  common::testing::TempDir dir_;
  qvext::AddressBook book_;
  qvext::SlotTable table_;
};

// A text of 9 characters is refused with -1 and no trace line, and is not counted. Ten characters
// is the shortest accepted length.
TEST_F(SlotTableTest, ShortTextsAreRefusedWithoutATrace) {
  qvext::testing::TraceCapture cap;
  EXPECT_EQ(table_.create("123456789", 1), -1);
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_EQ(table_.create("1234567890", 1), 1);
  EXPECT_EQ(table_.msgCount(), 1);
}

// Free slots are given lowest first. A full table returns 0 without counting the attempt, and a
// destroyed slot (4 here) is the next one reused.
TEST_F(SlotTableTest, LowestFreeSlotAndFullTable) {
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(table_.create(kSmall, 0), i);
  qvext::testing::TraceCapture cap;
  EXPECT_EQ(table_.create(kSmall, 0), 0);
  EXPECT_THAT(cap.lines(), ElementsAre("  Message size: 31", "10  msgs table is full"));
  EXPECT_EQ(table_.msgCount(), 10);
  EXPECT_EQ(table_.destroy(4), 4);
  EXPECT_EQ(table_.create(kSmall, 0), 4);
  EXPECT_EQ(table_.msgCount(), 11);
}

TEST_F(SlotTableTest, CreateTraceLines) {
  qvext::testing::TraceCapture cap;
  EXPECT_EQ(table_.create(kSmall, 1), 1);
  EXPECT_THAT(cap.lines(), ElementsAre("  Message size: 31", "  Message number: 1 created", "~~~~~  ",
                                       "  0 HTML tokens found", "1  1  MsgCreate"));
}

// The subject holds byte 0xE9, which is above 127, and the settings block foreign email. Only
// check flag 1 turns that into the "bad subject" verdict; flags 0, 2 and -1 all leave "no errors
// found".
TEST_F(SlotTableTest, CheckFlagOtherThanOneLeavesNoVerdict) {
  dir_.write("Quelvane.cfg", "[System]\r\nBlock.ForeignEmail=yes\r\n");
  std::string raw = "Subject: caf\xE9\r\n\r\nbody text\r\n";
  for (int flag : {0, 2, -1}) {
    int32_t slot = table_.create(raw, flag);
    std::string v;
    EXPECT_EQ(table_.error(slot, v), slot);
    EXPECT_EQ(v, "no errors found") << flag;
    table_.destroy(slot);
  }
  int32_t slot = table_.create(raw, 1);
  std::string v;
  table_.error(slot, v);
  EXPECT_EQ(v, "ERROR: bad subject\r\n\tcaf\xE9");
}

// Destroy returns the slot it freed. A second destroy of the same slot, and the out-of-range slots
// 0 and 11, each return 0 and log a dead-object line. The leading "3" in those lines matches the
// three messages created so far.
TEST_F(SlotTableTest, DestroyLinesAndDeadObjects) {
  ASSERT_EQ(table_.create(kSmall, 0), 1);
  ASSERT_EQ(table_.create(kSmall, 0), 2);
  ASSERT_EQ(table_.create(kSmall, 0), 3);
  qvext::testing::TraceCapture cap;
  EXPECT_EQ(table_.destroy(3), 3);
  EXPECT_EQ(table_.destroy(3), 0);
  EXPECT_EQ(table_.destroy(0), 0);
  EXPECT_EQ(table_.destroy(11), 0);
  std::vector<std::string> lines = cap.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], MatchesRegex("  MsgNum: 3 \\[Blocks=2 Bytes=[0-9]+\\]  [0-9]+mS  avg: [0-9]+\\.[0-9][0-9]mS"));
  EXPECT_EQ(lines[1], "3  Called MsgDestroy on a dead object: 3");
  EXPECT_EQ(lines[2], "3  Called MsgDestroy on a dead object: 0");
  EXPECT_EQ(lines[3], "3  Called MsgDestroy on a dead object: 11");
}

// Unused slots (5, 2) and out-of-range ones (0, 11, -3) make every reader return 0 without
// touching its output string.
TEST_F(SlotTableTest, ReadersOnBadSlotsLeaveTheOutputAlone) {
  std::string out = "untouched";
  EXPECT_EQ(table_.content(0, out), 0);
  EXPECT_EQ(table_.content(5, out), 0);
  EXPECT_EQ(table_.headers(11, out), 0);
  EXPECT_EQ(table_.header(-3, "Subject", out), 0);
  EXPECT_EQ(table_.error(2, out), 0);
  EXPECT_EQ(out, "untouched");
}

// The expected values show that a requested name is matched case-insensitively when it starts with
// a known key. For example, "subjectline" gets the subject and "recipient" gets Cc. A shorter
// name, or one with no key, gets an empty value while still returning the slot.
TEST_F(SlotTableTest, HeaderChoosesByNamePrefix) {
  int32_t slot = table_.create(
      "Subject: the subject\r\nFrom: Al <al@x.y>\r\nCc: a@b.c\r\nX-Mailer: M\r\nX-Spam-Flag: YES\r\n\r\nbody\r\n", 0);
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"Subject", "the subject"}, {"SUBJECT", "the subject"}, {"subjectline", "the subject"},
      {"Subj", ""},               {"From", "Al <al@x.y>"},    {"fromage", "Al <al@x.y>"},
      {"recipient", "a@b.c"},     {"X-Mailer", ""},           {"x-spam", "YES"},
      {"Nope", ""},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    EXPECT_EQ(table_.header(slot, c.name, out), slot);
    EXPECT_EQ(out, c.value) << c.name;
  }
}

TEST_F(SlotTableTest, CheckErrorFreesTheSlot) {
  // A filter file that exists but cannot be read: the check fails.
  qvext::SenderCheckEnv e = env();
  // /proc/self/mem exists but cannot be read like a file, so the sender check fails during create.
  e.filterFile = "/proc/self/mem";
  qvext::SlotTable t(e);
  qvext::testing::TraceCapture cap;
  EXPECT_EQ(t.create(kSmall, 1), 0);
  std::vector<std::string> lines = cap.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "1[1]  call to FromTo : cannot read /proc/self/mem");
  EXPECT_THAT(lines[4], HasSubstr("  MsgNum: 1 [Blocks=0"));
  // The failed create freed slot 1, yet it was counted, so msgCount reaches 2.
  EXPECT_EQ(t.create(kSmall, 0), 1);  // the slot is free again
  EXPECT_EQ(t.msgCount(), 2);
}

// Block.ForeignEmail ([System] of the main settings) is read at the first
// message and again whenever the file changes; only "yes" makes a subject
// with a character above 127 junk by the subject rule.
TEST_F(SlotTableTest, ForeignSubjectFollowsBlockForeignEmail) {
  const std::string raw = "From: someone@elsewhere.example\r\nSubject: Caf\xE9 tomorrow at 10?\r\n\r\n"
                          "Shall we meet for lunch near the office?\r\n";
  const std::string junk = "ERROR: bad subject\r\n\tCaf\xE9 tomorrow at 10?";
  const std::string file = dir_.file("Quelvane.cfg");
  EXPECT_EQ(verdictOf(raw), "no errors found");  // no settings file: as installed, "no"
  // Starts stamps an hour before the folder's modification time, in whole seconds converted to
  // nanoseconds. For example, 5,000,000 ms becomes 5000 s, then 1400 s, then 1,400,000,000,000 ns.
  int64_t stamp = (platform::lastModifiedMs(dir_.file(".")) / 1000 - 3600) * 1'000'000'000;
  struct Case {
    const char* settings;
    bool blocked;
  };
  // Section and key names are matched case-insensitively and the spaces around the value are
  // trimmed, but the value must be exactly "yes".
  const Case cases[] = {
      {"[System]\r\nBlock.ForeignEmail=no\r\n", false},
      {"[System]\r\nBlock.ForeignEmail=yes\r\n", true},
      {"[SYSTEM]\r\nblock.foreignemail = yes \r\n", true},
      {"[System]\r\nBlock.ForeignEmail=Yes\r\n", false},  // the administrator's box is unticked
      {"[Advanced]\r\nBlock.ForeignEmail=yes\r\n", false},
      {"[System]\r\nBlock.ForeignEmail=\r\n", false},
      {"[System]\r\nBlock.ForeignEmail=yes\r\n", true},
  };
  for (const Case& c : cases) {
    dir_.write("Quelvane.cfg", c.settings);
    // A distinct stamp for each write lets a change be seen even when two writes fall within one
    // tick of the file clock.
    stamp += 1'000'000'000;  // an older file, each change with a stamp of its own
    ASSERT_TRUE(platform::setModifiedNs(file, stamp));
    // Three checks per case show that repeated messages keep the verdict of the current file
    // contents.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(verdictOf(raw), c.blocked ? junk : "no errors found") << c.settings;
  }
  // An ASCII subject is never judged by this rule.
  EXPECT_EQ(verdictOf("Subject: lunch tomorrow\r\n\r\nShall we meet?\r\n"), "no errors found");
  // With the settings file gone, the setting falls back to "no".
  ASSERT_TRUE(platform::deleteFile(file));
  EXPECT_EQ(verdictOf(raw), "no errors found");
}

// reads() counts actual file reads. Five calls against one stamp cost one read, and moving the
// stamp by a single nanosecond forces the next read.
TEST(SystemSettings, ReadOncePerChangeOfTheFile) {
  common::testing::TempDir dir;
  const std::string file = dir.write("Quelvane.cfg", "[System]\r\nBlock.ForeignEmail=yes\r\n");
  const int64_t old = (platform::lastModifiedMs(file) / 1000 - 3600) * 1'000'000'000;
  ASSERT_TRUE(platform::setModifiedNs(file, old));
  qvext::SystemSettings s;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(s.blockForeignEmail(file));
  EXPECT_EQ(s.reads(), 1);
  dir.write("Quelvane.cfg", "[System]\r\nBlock.ForeignEmail=no\r\n");
  ASSERT_TRUE(platform::setModifiedNs(file, old + 1));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(s.blockForeignEmail(file));
  EXPECT_EQ(s.reads(), 2);
  // A file that cannot be read counts as "no" and is tried again.
  EXPECT_FALSE(s.blockForeignEmail("/proc/self/mem"));
  EXPECT_FALSE(s.blockForeignEmail("/proc/self/mem"));
  // Each failed read of the unreadable path is counted, taking reads from 2 to 4.
  EXPECT_EQ(s.reads(), 4);
}

TEST_F(SlotTableTest, ParseFailureFreesTheSlot) {
  qvext::testing::TraceCapture cap;
  std::string huge(qvext::MimeMessage::kMaxRawSize + 1, 'x');
  // One byte over kMaxRawSize makes parsing fail. The slot is freed, so the next create gets slot
  // 1 again.
  EXPECT_EQ(table_.create(huge, 1), 0);
  EXPECT_THAT(cap.lines(), Contains("1  -MsgCreate : message too large"));
  EXPECT_EQ(table_.create(kSmall, 1), 1);
}

}  // namespace

// The writes that reach standard output, as they come.
class WriteCapture {
 public:
  // The writer receives this object as its context, so copying is deleted and the destructor
  // removes the writer before the object goes away.
  WriteCapture() { qvext::setTraceWriter(&WriteCapture::writer, this); }
  ~WriteCapture() { qvext::setTraceWriter(nullptr, nullptr); }
  WriteCapture(const WriteCapture&) = delete;
  WriteCapture& operator=(const WriteCapture&) = delete;
  std::vector<std::string> writes;

 private:
  static void writer(std::string_view bytes, void* self) {
    static_cast<WriteCapture*>(self)->writes.emplace_back(bytes);
  }
};

// While the slot lives, its lines (including the MsgContent call) are held. Unrelated traces go
// out at once, and the held lines leave as a single write when the slot is destroyed.
TEST_F(SlotTableTest, MessageLinesGoOutInOneWriteWhenItIsDestroyed) {
  WriteCapture out;
  const int32_t slot = table_.create(kSmall, 1);
  ASSERT_GT(slot, 0);
  std::string body;
  EXPECT_EQ(table_.content(slot, body), slot);
  qvext::trace("not about a message");  // other work goes out at once
  ASSERT_THAT(out.writes, ElementsAre("not about a message\n"));
  EXPECT_EQ(table_.destroy(slot), slot);
  ASSERT_EQ(out.writes.size(), 2u);
  EXPECT_THAT(out.writes[1], MatchesRegex("  Message size: 31\n"
                                          "  Message number: 1 created\n"
                                          "(.*\n)*"
                                          "1  1  MsgCreate\n"
                                          "  1  MsgContent\n"
                                          "  MsgNum: 1 \\[Blocks=0 Bytes=0\\].*\n"));
  // Two messages held at once keep their own lines.
  const int32_t a = table_.create(kSmall, 0);
  const int32_t b = table_.create(kSmall, 0);
  EXPECT_EQ(table_.destroy(b), b);
  EXPECT_EQ(table_.destroy(a), a);
  ASSERT_EQ(out.writes.size(), 4u);
  EXPECT_THAT(out.writes[2], HasSubstr("3  " + std::to_string(b) + "  MsgCreate\n"));
  EXPECT_THAT(out.writes[2], ::testing::Not(HasSubstr("2  " + std::to_string(a) + "  MsgCreate")));
  EXPECT_THAT(out.writes[3], HasSubstr("2  " + std::to_string(a) + "  MsgCreate\n"));
}

TEST_F(SlotTableTest, FailedCreateWritesItsLinesAtOnce) {
  WriteCapture out;
  for (int i = 0; i < qvext::SlotTable::kSlots; ++i) ASSERT_GT(table_.create(kSmall, 0), 0);
  // The successful creates' lines are still held inside their live slots, so clearing leaves only
  // what the failing create writes.
  out.writes.clear();
  EXPECT_EQ(table_.create(kSmall, 0), 0);
  // A create refused by a full table holds nothing, so its two lines go out together in one write
  // straight away.
  EXPECT_THAT(out.writes, ElementsAre("  Message size: 31\n10  msgs table is full\n"));
}
