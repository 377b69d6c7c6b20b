/*
 * Tests updateMailRec against a real table file in a temporary folder. Tables are written and read
 * back through MailRec under its own lock. The fake sleeper makes lock waits instant and
 * countable. Cases cover an update in place, an unknown drop, a lock held by another writer, a
 * lock that cannot be created and a damaged neighbouring record.
 */
#include "email/retrain/MailRecUpdate.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/LockFile.h"
#include "common/MailRecord.h"
#include "common/testing/TempDir.h"
#include "email/msgmgr/qv/MailRec.h"
#include "email/rt/testing/FakeSleeper.h"

namespace email::retrain {
namespace {

using common::testing::TempDir;
using msgmgr::qv::MailRec;

const std::string kMd5 = "0123456789abcdef0123456789abcdef";

MailRec::Record record(const std::string& type, const std::string& md5, const std::string& hash,
                       const std::string& subject) {
  MailRec::Record r;
  r.MsgType = type;
  // An empty md5 leaves MD5Hash unset rather than set to an empty string.
  if (!md5.empty()) r.MD5Hash = md5;
  r.DateStr = "Sat, 12 Dec 2026 10:00:00 -0600";
  r.FromAddr = "someone@example.org";
  r.Subject = subject;
  r.QVHash = hash;
  return r;
}

// A failing ASSERT here ends only this helper, not the test that called it.
void writeTable(const std::string& root, const std::vector<MailRec::Record>& records) {
  MailRec mr(root);
  ASSERT_TRUE(mr.lockDatFile());
  mr.rec = records;
  ASSERT_TRUE(mr.saveAllRecords());
  mr.unlockDatFile();
}

std::vector<MailRec::Record> readTable(const std::string& root) {
  MailRec mr(root);
  EXPECT_TRUE(mr.lockDatFile());
  mr.load();
  mr.unlockDatFile();
  return mr.rec;
}

TEST(UpdateMailRec, FoundRecordGetsItsStoreIdInPlace) {
  TempDir dir;
  // Only the middle record carries the drop's MD5; the records on either side show that the others
  // stay untouched.
  writeTable(dir.str(), {record("H", "", "11", "first"), record("J", kMd5, "", "dropped"),
                         record("H", "", "33", "third")});
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(updateMailRec(dir.str(), "J" + kMd5 + ".eml", "4242"));
  ::testing::internal::GetCapturedStdout();
  auto table = readTable(dir.str());
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1].Subject, "dropped");
  EXPECT_EQ(table[1].MsgType, "J");
  // The cleared MD5Hash reads back as empty or unset.
  EXPECT_EQ(table[1].MD5Hash.value_or(""), "");
  EXPECT_EQ(table[1].QVHash, "4242");
  EXPECT_EQ(table[0].QVHash, "11");
  EXPECT_EQ(table[2].QVHash, "33");
  // The lock file is gone once the update returns.
  EXPECT_FALSE(dir.exists("mailrec.lock"));
}

TEST(UpdateMailRec, UnknownDropLogsAndLeavesTheTable) {
  TempDir dir;
  writeTable(dir.str(), {record("H", "", "11", "first")});
  const std::string before = dir.read("mailrec.dat");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(updateMailRec(dir.str(), "H" + kMd5 + ".eml", "77"));
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("RetrainBAO: update failed - Record not found\n\tMD5 = " + kMd5 + "\tQVHash = 77\n"),
            std::string::npos)
      << log;
  // The table file is byte for byte what it was before.
  EXPECT_EQ(dir.read("mailrec.dat"), before);
  EXPECT_FALSE(dir.exists("mailrec.lock"));
}

TEST(UpdateMailRec, WaitsWhileAnotherWriterHoldsTheLock) {
  rt::testing::FakeSleeper clock;
  TempDir dir;
  writeTable(dir.str(), {record("H", kMd5, "", "dropped")});
  auto other = std::make_shared<common::LockFile>(dir.file("mailrec.lock"));
  // Held by another writer until the third sleep.
  ASSERT_TRUE(other->tryLock());
  int sleeps = 0;
  // Each one-second wait step sleeps once; freeing the lock on the third sleep leaves three
  // waiting lines in the log.
  clock.onSleep([&](int64_t) {
    if (++sleeps == 3) other->unlock();
  });
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(updateMailRec(dir.str(), "H" + kMd5 + ".eml", "5"));
  std::string log = ::testing::internal::GetCapturedStdout();
  size_t waits = 0;
  for (size_t at = 0; (at = log.find("\tmailrec.dat is locked.  Waiting for unlock...\n", at)) != std::string::npos; ++at)
    ++waits;
  EXPECT_EQ(waits, 3u);
  EXPECT_EQ(readTable(dir.str())[0].QVHash, "5");
}

TEST(UpdateMailRec, ALockThatCannotBeMadeEndsTheWaitNamingTheCause) {
  rt::testing::FakeSleeper clock;
  TempDir dir;
  const std::string root = dir.file("gone");  // no folder: no lock can be made there
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(updateMailRec(root, "H" + kMd5 + ".eml", "5"));
  std::string log = ::testing::internal::GetCapturedStdout();
  // The whole wait bound of 10 s, in fake time.
  EXPECT_EQ(clock.elapsedMs(), 10000);
  EXPECT_NE(log.find("MailRec: cannot create " + root + "/mailrec.lock (No such file or directory); giving up after 10 s\n"),
            std::string::npos)
      << log;
  // The cause is a lock that cannot be created, not one held elsewhere, so the "is locked" line
  // never appears.
  EXPECT_EQ(log.find("is locked"), std::string::npos) << log;
}

TEST(UpdateMailRec, ADamagedRecordElsewhereDoesNotStopTheUpdate) {
  TempDir dir;
  writeTable(dir.str(), {record("H", "", "11", "first"), record("J", kMd5, "", "dropped")});
  std::string bytes = dir.read("mailrec.dat");
  bytes[388] = char(200);  // the first record's Subject claims 200 bytes
  dir.write("mailrec.dat", bytes);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(updateMailRec(dir.str(), "J" + kMd5 + ".eml", "4242"));
  ::testing::internal::GetCapturedStdout();
  std::string now = dir.read("mailrec.dat");
  // The file is still two records' worth of bytes, and its first 838 bytes come back exactly as
  // damaged.
  ASSERT_EQ(now.size(), 2u * 838);
  EXPECT_EQ(now.substr(0, 838), bytes.substr(0, 838));
  EXPECT_EQ(common::decodeMailRecord(std::string_view(now).substr(838)).QVHash, "4242");
}

}  // namespace
}  // namespace email::retrain
