/*
 * Tests run MailRec against a real table in a temporary folder. Small helpers write and read
 * "mailrec.dat" through the common record encoder and decoder. Most tests take the lock, load,
 * then check both the records in memory and the bytes left on disk. A FakeSleeper makes the 500 ms
 * load retries and the one-second lock waits pass at once, so retry counts and elapsed time can be
 * checked exactly. The last group runs the engine against a second writer of the same lock file.
 */
#include "email/msgmgr/qv/MailRec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "common/LockFile.h"
#include "common/MailRecord.h"
#include "common/testing/TempDir.h"
#include "email/rt/testing/FakeSleeper.h"
#include "platform/Files.h"

namespace email::msgmgr::qv {
namespace {

using common::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Date and sender are fixed so a test varies only the code, QVHash and subject; MD5Hash and
// ListAddr keep their defaults.
common::MailRecordData data(std::string code, std::string qvHash, std::string subject = "s") {
  common::MailRecordData d;
  d.MsgType = std::move(code);
  d.QVHash = std::move(qvHash);
  d.Subject = std::move(subject);
  d.DateStr = "2005.03.14 09:26:53 PM";
  d.FromAddr = "a@b.c";
  return d;
}

// tail goes after the encoded records, so a test can leave a piece shorter than one record at the
// end of the file.
void writeTable(const TempDir& dir, const std::vector<common::MailRecordData>& records, std::string tail = "") {
  dir.write("mailrec.dat", common::encodeMailTable(records) + tail);
}

// A missing file is decoded as an empty string.
std::vector<common::MailRecordData> readTable(const TempDir& dir) {
  return common::decodeMailTable(platform::readFile(dir.file("mailrec.dat")).value_or(""));
}

// The cases show that cleaning drops the "SPAM:" prefix through the first blank ("SPAM:a b" gives
// "b"). A prefix with no blank still marks the table dirty. The match is case-sensitive and only
// at the start.
TEST(MailRec, LoadCleansTaggedSubjectsAndRewritesTheTable) {
  struct Case {
    std::string stored;
    std::string loaded;
    bool rewritten;
  };
  const Case cases[] = {
      {"SPAM: Hello", "Hello", true},
      {"SPAM:", "[No Subject]", true},
      {"SPAM: ", "[No Subject]", true},
      {"SPAM:Hello", "SPAM:Hello", true},  // no blank: unchanged, yet rewritten at every load
      {"SPAM:a b", "b", true},
      {"Hello SPAM: x", "Hello SPAM: x", false},
      {"spam: hello", "spam: hello", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    TempDir dir;
    writeTable(dir, {data("J", "1", c.stored), data("H", "2", "plain")});
    MailRec mr(dir.str());
    // load is meant to run holding the lock, so each case takes it first.
    ASSERT_TRUE(mr.lockDatFile());
    ::testing::internal::CaptureStdout();
    mr.load();
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(mr.rec.size(), 2u);
    EXPECT_EQ(mr.rec[0].Subject, c.loaded);
    EXPECT_EQ(mr.rec[1].Subject, "plain");
    EXPECT_EQ(mr.dirty, c.rewritten);
    // The rewrite is seen through the line that recreating the table prints.
    EXPECT_EQ(out.find("creating new mailrec.dat file") != std::string::npos, c.rewritten);
    auto onDisk = readTable(dir);
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_EQ(onDisk[0].Subject, c.loaded);
  }
}

// In memory the "B" code stays. The rewrite stores it as "H" and keeps MD5Hash and ListAddr byte
// for byte.
TEST(MailRec, EngineRewriteWritesBRecordsAsHAndKeepsTheirTexts) {
  TempDir dir;
  common::MailRecordData b = data("B", "", "list mail");
  b.MD5Hash = "d41d8cd98f00b204e9800998ecf8427e";
  b.ListAddr = "l@x.org";
  writeTable(dir, {b, data("J", "7"), data("H", "8")});
  MailRec mr(dir.str());
  ASSERT_TRUE(mr.lockDatFile());
  mr.load();
  EXPECT_EQ(mr.rec[0].MsgType, "B");
  ASSERT_TRUE(mr.saveAllRecords());
  auto onDisk = readTable(dir);
  ASSERT_EQ(onDisk.size(), 3u);
  common::MailRecordData expected = b;
  expected.MsgType = "H";
  EXPECT_EQ(onDisk[0], expected);
  EXPECT_EQ(onDisk[1].MsgType, "J");
  EXPECT_EQ(onDisk[2].MsgType, "H");
}

// Two records plus 100 stray bytes load as two records. The rewrite writes 2 × 838 = 1676 bytes,
// so the piece is gone.
TEST(MailRec, TrailingPieceIsDroppedByTheNextRewrite) {
  TempDir dir;
  writeTable(dir, {data("H", "1"), data("J", "2")}, std::string(100, 'x'));
  MailRec mr(dir.str());
  ASSERT_TRUE(mr.lockDatFile());
  mr.load();
  EXPECT_EQ(mr.rec.size(), 2u);
  ASSERT_TRUE(mr.saveAllRecords());
  EXPECT_EQ(platform::fileSize(dir.file("mailrec.dat")), 1676);
}

// A missing table is created empty (size 0), and that load counts as complete.
TEST(MailRec, LoadCreatesAMissingTable) {
  TempDir dir;
  MailRec mr(dir.str());
  ASSERT_TRUE(mr.lockDatFile());
  mr.load();
  EXPECT_TRUE(mr.rec.empty());
  EXPECT_TRUE(mr.loadComplete());
  EXPECT_EQ(platform::fileSize(dir.file("mailrec.dat")), 0);
}

TEST(MailRec, AnUndecodableRecordIsSaidOnceAndKeptAsItIs) {
  TempDir dir;
  std::string bytes = common::encodeMailTable({data("H", "1"), data("J", "2"), data("H", "3"), data("J", "4")});
  // 200 exceeds the QVHash slot's capacity, so record 2 cannot be decoded.
  bytes[838 + 773] = char(200);      // the second record's QVHash claims 200 bytes
  // 129 is one past the 128 bytes a Subject keeps (see the append test), so record 4 is damaged
  // too.
  bytes[3 * 838 + 388] = char(129);  // the fourth record's Subject claims 129
  dir.write("mailrec.dat", bytes);
  ::testing::internal::CaptureStdout();
  {
    MailRec mr(dir.str());
    ASSERT_TRUE(mr.waitForLock());
    mr.load();
    EXPECT_TRUE(mr.loadComplete());
    ASSERT_EQ(mr.rec.size(), 4u);
    EXPECT_EQ(mr.rec[0].QVHash, "1");
    EXPECT_EQ(mr.rec[2].QVHash, "3");
    // The damaged record is kept as its raw 838 bytes, and getRec("2") finds nothing.
    EXPECT_EQ(mr.rec[1].undecodable, bytes.substr(838, 838));
    EXPECT_EQ(mr.getRec("2"), nullptr);
    EXPECT_EQ(mr.getRec("3"), &mr.rec[2]);
    // A rewrite puts the damaged records back unchanged.
    MailRec::Record changed = mr.rec[2];
    changed.Subject = "changed";
    // updateRec moves record 3 to the end. The file is then records 1, 2 (raw), 4 (raw) and the
    // changed 3, as checked below.
    ASSERT_TRUE(mr.updateRec("3", changed));
    EXPECT_TRUE(mr.saveAllRecords());
  }
  // Output is read after the scope ends, so the destructor has already given back the lock.
  std::string out = ::testing::internal::GetCapturedStdout();
  // Only the first damaged record gets a line with its number; the rest are counted in one summary
  // line. Damaged records are not read errors, so no retry happens.
  EXPECT_THAT(out, HasSubstr("MailRec: record 2 of mailrec.dat cannot be decoded (length 200 of slot QVHash"));
  EXPECT_THAT(out, Not(HasSubstr("record 4 of")));
  EXPECT_THAT(out, HasSubstr("MailRec: 2 records of mailrec.dat cannot be decoded\n"));
  EXPECT_THAT(out, Not(HasSubstr("retrying")));
  EXPECT_FALSE(platform::fileExists(dir.file("mailrec.lock")));
  std::string now = platform::readFile(dir.file("mailrec.dat")).value();
  ASSERT_EQ(now.size(), 4u * 838);
  EXPECT_EQ(now.substr(0, 838), bytes.substr(0, 838));
  EXPECT_EQ(now.substr(838, 838), bytes.substr(838, 838));
  EXPECT_EQ(now.substr(2 * 838, 838), bytes.substr(3 * 838, 838));
  EXPECT_EQ(common::decodeMailRecord(std::string_view(now).substr(3 * 838, 838)).Subject, "changed");
}

// A folder named "mailrec.dat" opens but cannot be read. That gives 61 attempts, 60 "retrying"
// lines and 60 × 500 ms = 30000 ms of fake time, and the save is refused.
TEST(MailRec, UnreadableTableIsRetriedThenNeverRewritten) {
  rt::testing::FakeSleeper clock;
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "mailrec.dat");  // opens, but cannot be read
  MailRec mr(dir.str());
  ASSERT_TRUE(mr.lockDatFile());
  ::testing::internal::CaptureStdout();
  mr.load();
  EXPECT_FALSE(mr.saveAllRecords());
  std::string out = ::testing::internal::GetCapturedStdout();
  size_t retries = 0;
  for (size_t p = out.find("MailRec.readAllRecords() failed... retrying"); p != std::string::npos;
       p = out.find("MailRec.readAllRecords() failed... retrying", p + 1))
    ++retries;
  EXPECT_EQ(retries, 60u);
  EXPECT_THAT(out, HasSubstr("ABORT: failed to load mailrec.dat"));
  EXPECT_EQ(clock.elapsedMs(), 60 * 500);
  EXPECT_FALSE(mr.loadComplete());
  // The refused save leaves the unreadable entry where it was.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "mailrec.dat"));
}

// Record 1 has MD5Hash "k" and record 2 has QVHash "k". Lookup goes by table order, so record 1
// wins.
TEST(MailRec, GetRecAndUpdateRec) {
  TempDir dir;
  common::MailRecordData first = data("H", "100");
  first.MD5Hash = "k";
  common::MailRecordData second = data("J", "k");
  writeTable(dir, {first, second, data("H", "300")});
  MailRec mr(dir.str());
  ASSERT_TRUE(mr.lockDatFile());
  mr.load();

  ASSERT_NE(mr.getRec("k"), nullptr);
  EXPECT_EQ(mr.getRec("k")->QVHash, "100");  // the earlier record wins
  EXPECT_EQ(mr.getRec("300")->MsgType, "H");
  EXPECT_EQ(mr.getRec(""), nullptr);  // every engine record has an empty MD5Hash
  // Keys must match exactly: "30" is no prefix match for "300", and "K" differs in case.
  EXPECT_EQ(mr.getRec("30"), nullptr);
  EXPECT_EQ(mr.getRec("K"), nullptr);

  MailRec::Record moved = MailRec::recordFor("J555");
  moved.Subject = "moved";
  // Record "100" leaves its place and "555" goes last, giving the order k, 300, 555 on disk.
  EXPECT_TRUE(mr.updateRec("100", moved));
  EXPECT_FALSE(mr.updateRec("nothing", moved));
  ASSERT_TRUE(mr.saveAllRecords());
  auto onDisk = readTable(dir);
  ASSERT_EQ(onDisk.size(), 3u);
  EXPECT_EQ(onDisk[0].QVHash, "k");
  EXPECT_EQ(onDisk[1].QVHash, "300");
  EXPECT_EQ(onDisk[2].QVHash, "555");
  EXPECT_EQ(onDisk[2].Subject, "moved");
}

// A record without QVHash is refused before any file is made. Over-long values are cut: Subject to
// 128 bytes, FromAddr to 255. An absent MD5Hash is written empty, and a "B" code is written as
// "H".
TEST(MailRec, AppendRecCutsValuesAndRefusesARecordWithoutStoreId) {
  TempDir dir;
  MailRec mr(dir.str());
  MailRec::Record none;
  none.MsgType = "J";
  none.Subject = "x";
  EXPECT_FALSE(mr.appendRec(none));
  EXPECT_FALSE(platform::fileExists(dir.file("mailrec.dat")));

  MailRec::Record r = MailRec::recordFor("B77");
  r.Subject = std::string(200, 'a');
  r.FromAddr = std::string(300, 'b');
  EXPECT_TRUE(mr.appendRec(r));
  auto onDisk = readTable(dir);
  ASSERT_EQ(onDisk.size(), 1u);
  EXPECT_EQ(onDisk[0].MsgType, "H");
  EXPECT_EQ(onDisk[0].QVHash, "77");
  EXPECT_EQ(onDisk[0].Subject, std::string(128, 'a'));
  EXPECT_EQ(onDisk[0].FromAddr, std::string(255, 'b'));
  EXPECT_EQ(onDisk[0].MD5Hash, "");
}

// The first letter gives the code ("B" becomes "H") and the rest gives the QVHash. MD5Hash stays
// absent.
TEST(MailRec, RecordForTakesCodeAndStoreIdFromTheName) {
  EXPECT_EQ(MailRec::recordFor("J1234567").MsgType, "J");
  EXPECT_EQ(MailRec::recordFor("J1234567").QVHash, "1234567");
  EXPECT_EQ(MailRec::recordFor("H42").MsgType, "H");
  EXPECT_EQ(MailRec::recordFor("B42").MsgType, "H");
  EXPECT_FALSE(MailRec::recordFor("H42").MD5Hash.has_value());
}

// Header dates are turned into local time, so TZ is set to UTC for fixed results. The old value is
// restored afterwards, or TZ is unset if there was none.
class NewRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    oldTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (oldTz_)
      setenv("TZ", oldTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> oldTz_;
};

// Each case checks one way a header becomes a field.
TEST_F(NewRecord, FieldsFromTheStoredHeaders) {
  struct Case {
    std::string file;
    std::string headers;
    MailRec::Record expected;
  };
  auto rec = [](std::string code, std::string id, std::string date, std::string from, std::string subject) {
    MailRec::Record r;
    r.MsgType = code;
    r.QVHash = id;
    r.DateStr = date;
    r.FromAddr = from;
    r.Subject = subject;
    return r;
  };
  // Dates appear as "YYYY.MM.DD hh:mm:ss AM/PM", taken to UTC: 12:00 +0100 gives 11:00 AM, and
  // 00:05 gives 12:05 AM. A bad or missing date gives the fixed 2004 value. Several From lines are
  // joined with ";", and a missing From gives " ". An encoded word is decoded, a leading "+OK"
  // line is skipped, and LF-only lines work. The id ends at the first dot ("H5.x.eml" gives "5").
  const Case cases[] = {
      {"J1234567.eml", "From: A <a@x.org>\r\nSubject: Hi\r\nDate: Mon, 14 Mar 2005 21:26:53 +0000\r\n",
       rec("J", "1234567", "2005.03.14 09:26:53 PM", "A <a@x.org>", "Hi")},
      {"H1.eml", "From: a@x.org\r\nDate: Tue, 15 Mar 2005 00:05:00 +0000\r\nSubject: SPAM: Buy\r\n",
       rec("H", "1", "2005.03.15 12:05:00 AM", "a@x.org", "Buy")},
      {"H2.eml", "From: a@x.org\r\nFrom: b@y.org\r\nDate: garbage\r\nSubject: SPAM: \r\n",
       rec("H", "2", "2004.01.01 01:01:01 AM", "a@x.org;b@y.org", "[No Subject]")},
      {"J3.eml", "Subject: =?iso-8859-1?q?caf=E9?=\r\n", rec("J", "3", "2004.01.01 01:01:01 AM", " ", "caf\xE9")},
      {"H4.eml", "+OK 120 octets\r\nFrom: a@x.org\r\nDate: Mon, 14 Mar 2005 12:00:00 +0100\r\n",
       rec("H", "4", "2005.03.14 11:00:00 AM", "a@x.org", "")},
      {"H5.x.eml", "From: a@x.org\nSubject: lf only\n", rec("H", "5", "2004.01.01 01:01:01 AM", "a@x.org", "lf only")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    // The body after the blank line carries a fake Subject. The expected subjects show that
    // reading stops at the end of the headers.
    dir.write("MsgStore/" + c.file, c.headers + "\r\nbody line\r\nSubject: not a header\r\n");
    MailRec mr(dir.str());
    auto r = mr.newRecord(c.file);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.expected);
  }
}

// A missing store file gives nullopt and a line naming its full path.
TEST_F(NewRecord, AMissingFileGivesNoRecord) {
  TempDir dir;
  MailRec mr(dir.str());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(mr.newRecord("H9.eml"));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("\n\nMailRec.newRecord:\t Could not find [ " + dir.str() + "/MsgStore/H9.eml ]"));
}

// The engine appends through MailRec while the retrain tool, on another
// thread, reads the whole table and writes it anew with a record of its own.
TEST(MailRecLock, EngineAndToolTakeTurnsWithoutLosingARecord) {
  rt::testing::FakeSleeper clock;  // the engine's one-second lock waits pass at once
  // ... but take a little real time, so that the engine's bounded wait
  // (1860 attempts) outlasts any one turn of the tool.
  clock.onSleep([](int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  TempDir dir;
  // Each side adds 100 records, so a full run ends with 200.
  constexpr int kEach = 100;
  std::thread engine([&] {
    for (int i = 0; i < kEach; ++i) {
      // A fresh MailRec per append follows the pattern the header prescribes: lock, load, change,
      // unlock.
      MailRec mr(dir.str());
      mr.waitForLock();
      mr.load();
      MailRec::Record r = MailRec::recordFor("H" + std::to_string(i));
      EXPECT_TRUE(mr.appendRec(r));
      EXPECT_TRUE(mr.unlockDatFile());
    }
  });
  std::thread tool([&] {
    for (int i = 0; i < kEach; ++i) {
      common::LockFile lock(dir.file("mailrec.lock"));
      while (!lock.tryLock()) std::this_thread::yield();
      auto records = common::decodeMailTable(platform::readFile(dir.file("mailrec.dat")).value_or(""));
      common::MailRecordData b = data("B", "");
      b.MD5Hash = "md5-" + std::to_string(i);
      records.push_back(b);
      EXPECT_TRUE(common::rewriteMailTable(dir.file("mailrec.dat"), common::encodeMailTable(records)));
      EXPECT_TRUE(lock.unlock());
    }
  });
  engine.join();
  tool.join();
  auto records = readTable(dir);
  // 200 × 838 bytes means no append was lost and no record was written twice.
  EXPECT_EQ(platform::fileSize(dir.file("mailrec.dat")), int64_t(2 * kEach * 838));
  std::multiset<std::string> keys;
  // Tool records have an empty QVHash, so they are keyed by MD5Hash; engine records are keyed by
  // QVHash.
  for (const auto& r : records) keys.insert(r.MsgType == "B" ? r.MD5Hash : r.QVHash);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(keys.count(std::to_string(i)), 1u);
    EXPECT_EQ(keys.count("md5-" + std::to_string(i)), 1u);
  }
}

// While another writer holds the lock, every attempt fails, and unlockDatFile neither succeeds nor
// deletes the foreign file. After release the engine takes the lock, and its own unlock removes
// the file.
TEST(MailRecLock, AnotherWritersLockIsNeitherTakenNorDeleted) {
  TempDir dir;
  common::LockFile tool(dir.file("mailrec.lock"));
  ASSERT_TRUE(tool.tryLock());
  MailRec mr(dir.str());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(mr.lockDatFile());
  EXPECT_FALSE(mr.lockOwned());
  EXPECT_FALSE(mr.unlockDatFile());
  EXPECT_TRUE(platform::fileExists(dir.file("mailrec.lock")));

  tool.unlock();
  EXPECT_TRUE(mr.lockDatFile());
  EXPECT_TRUE(mr.lockOwned());
  EXPECT_TRUE(mr.unlockDatFile());
  EXPECT_FALSE(platform::fileExists(dir.file("mailrec.lock")));
}

// The lock cannot be made in a folder that does not exist. Three failed attempts print the cause
// only once.
TEST(MailRecLock, ALockThatCannotBeMadeIsSaidOnce) {
  TempDir dir;
  MailRec mr(dir.file("no-such-folder"));
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(mr.lockDatFile());
  std::string out = ::testing::internal::GetCapturedStdout();
  size_t first = out.find("MailRec: cannot create mailrec.lock");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(out.find("MailRec: cannot create mailrec.lock", first + 1), std::string::npos);
}

}  // namespace
}  // namespace email::msgmgr::qv
