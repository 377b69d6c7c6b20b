#include "common/LockFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/MailRecord.h"
#include "common/testing/TempDir.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace common {
namespace {

using common::testing::TempDir;

// deadProcessId: the id of a process that has just ended.
int deadProcessId() {
  auto pid = platform::startProgram("/bin/true", {});
  EXPECT_TRUE(pid);
  platform::waitProgram(*pid);
  return *pid;
}

TEST(LockFile, OneOwnerAtATimeAndOnlyTheOwnerDeletes) {
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  LockFile engine(path), tool(path);
  EXPECT_EQ(engine.lock(), LockFile::Result::Locked);
  EXPECT_TRUE(engine.owned());
  EXPECT_EQ(LockFile::ownerOf(path), platform::currentProcessId());
  EXPECT_EQ(dir.names().size(), 1u);  // no private file left beside the lock

  for (int i = 0; i < 3; ++i) EXPECT_EQ(tool.lock(), LockFile::Result::Busy);
  EXPECT_FALSE(tool.unlock());
  EXPECT_TRUE(platform::fileExists(path));

  EXPECT_TRUE(engine.unlock());
  EXPECT_FALSE(platform::fileExists(path));
  EXPECT_FALSE(engine.unlock());
  EXPECT_TRUE(tool.tryLock());
}

TEST(LockFile, ALiveOwnersLockIsNeverTaken) {
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  // Process 1 is always alive; a lock file without an id was not made by
  // the protocol. Neither is taken over, and neither is deleted.
  for (const char* content : {"1\n", "", "not a pid\n"}) {
    SCOPED_TRACE(content);
    ASSERT_TRUE(platform::writeFileAtomic(path, content));
    LockFile lock(path);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(lock.tryLock());
    EXPECT_FALSE(lock.unlock());
    EXPECT_EQ(platform::readFile(path), std::string(content));
    EXPECT_EQ(dir.names().size(), 1u);
  }
}

TEST(LockFile, AStaleLockOfADeadOwnerIsTakenOver) {
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  int dead = deadProcessId();
  ASSERT_TRUE(platform::writeFileAtomic(path, std::to_string(dead) + "\n"));
  LockFile lock(path);
  EXPECT_EQ(lock.lock(), LockFile::Result::TookOver);
  EXPECT_EQ(lock.staleOwner(), dead);
  EXPECT_EQ(LockFile::ownerOf(path), platform::currentProcessId());
  LockFile other(path);
  EXPECT_EQ(other.lock(), LockFile::Result::Busy);
  EXPECT_TRUE(lock.unlock());
  EXPECT_EQ(dir.names().size(), 0u);
}

TEST(LockFile, AnOwnerKilledWhileHoldingLeavesALockTheNextRunTakesOver) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this very folder
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  EXPECT_DEATH(
      {
        LockFile held(path);
        if (held.tryLock()) std::abort();  // dies holding the lock
      },
      "");
  ASSERT_TRUE(platform::fileExists(path));
  auto owner = LockFile::ownerOf(path);
  ASSERT_TRUE(owner);
  EXPECT_NE(*owner, platform::currentProcessId());
  LockFile next(path);
  EXPECT_EQ(next.lock(), LockFile::Result::TookOver);
  EXPECT_EQ(next.staleOwner(), owner);
}

TEST(LockFile, FailsPlainlyWhereNoLockCanBeMade) {
  TempDir dir;
  LockFile lock(dir.file("no/such/folder/mailrec.lock"));
  EXPECT_EQ(lock.lock(), LockFile::Result::Failed);
  EXPECT_FALSE(lock.error().empty());
  EXPECT_FALSE(lock.owned());
}

TEST(LockFile, DestructorGivesBackTheLock) {
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  {
    LockFile lock(path);
    ASSERT_TRUE(lock.tryLock());
  }
  EXPECT_FALSE(platform::fileExists(path));
}

// Two writers, standing for the engine (appending) and the retrain tool
// (reading the whole table and writing it anew with one more record), work
// on one table under the lock. Every record written is there exactly once.
TEST(LockFile, TwoWritersUnderTheLockLoseNoRecord) {
  TempDir dir;
  std::string table = dir.file("mailrec.dat");
  std::string lockPath = dir.file("mailrec.lock");
  constexpr int kEach = 150;

  auto withLock = [&](auto&& fn) {
    LockFile lock(lockPath);
    while (!lock.tryLock()) std::this_thread::yield();
    fn();
    EXPECT_TRUE(lock.unlock());
  };
  std::thread appender([&] {
    for (int i = 0; i < kEach; ++i)
      withLock([&] {
        MailRecordData r{"H", "", "", "", "", "", "A" + std::to_string(i)};
        EXPECT_TRUE(appendMailRecord(table, encodeMailRecord(r)));
      });
  });
  std::thread rewriter([&] {
    for (int i = 0; i < kEach; ++i)
      withLock([&] {
        auto content = platform::readFile(table).value_or("");
        auto records = decodeMailTable(content);
        records.push_back(MailRecordData{"B", "", "", "", "", "l@x.org", "R" + std::to_string(i)});
        EXPECT_TRUE(rewriteMailTable(table, encodeMailTable(records)));
      });
  });
  appender.join();
  rewriter.join();

  auto content = platform::readFile(table);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->size() % kMailRecordSize, 0u);
  std::multiset<std::string> ids;
  for (const auto& r : decodeMailTable(*content)) ids.insert(r.QVHash);
  EXPECT_EQ(ids.size(), size_t(2 * kEach));
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(ids.count("A" + std::to_string(i)), 1u);
    EXPECT_EQ(ids.count("R" + std::to_string(i)), 1u);
  }
  EXPECT_FALSE(platform::fileExists(lockPath));
}

}  // namespace
}  // namespace common
