/*
 * Tests LockFile against real files in fresh temporary folders. They check that only one owner
 * holds the lock at a time, that a lock file nobody holds is taken over whatever process id it
 * names, that waits end within their limits, that a child killed while holding leaves a lock the
 * next writer takes over, and that two threads sharing one mail table lose no record. The wait
 * tests pass a counting sleeper, so no real time passes.
 */
#include "common/LockFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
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
  // Waiting for /bin/true to end makes the returned id belong to a process that has ended.
  auto pid = platform::startProgram("/bin/true", {});
  EXPECT_TRUE(pid);
  platform::waitProgram(*pid);
  return *pid;
}

// HeldLock: a lock file in a fresh folder, held by another writer.
struct HeldLock {
  // Members are set up in declaration order: path needs dir, and holder needs path.
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  LockFile holder{path};
  HeldLock() { EXPECT_TRUE(holder.tryLock()); }
};

TEST(LockFile, OneOwnerAtATimeAndOnlyTheOwnerDeletes) {
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  LockFile engine(path), tool(path);
  EXPECT_EQ(engine.lock(), LockFile::Result::Locked);
  EXPECT_TRUE(engine.owned());
  EXPECT_EQ(LockFile::ownerOf(path), platform::currentProcessId());
  // lock() deletes its private .tmp file once the link is made, so only the lock file is left.
  EXPECT_EQ(dir.names().size(), 1u);  // no private file left beside the lock

  // The holder keeps the advisory lock, so every attempt by tool is Busy. Because tool never owned
  // the lock, its unlock returns false and the file stays.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tool.lock(), LockFile::Result::Busy);
  EXPECT_FALSE(tool.unlock());
  EXPECT_TRUE(platform::fileExists(path));

  EXPECT_TRUE(engine.unlock());
  EXPECT_FALSE(platform::fileExists(path));
  // owned_ was cleared by the first unlock, so a second unlock returns false.
  EXPECT_FALSE(engine.unlock());
  EXPECT_TRUE(tool.tryLock());
}

TEST(LockFile, ALockFileNobodyHoldsIsStaleWhateverProcessItNames) {
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  // Process 1 and this very process are alive, but neither holds the file:
  // after a crash and a reboot a reused id proves nothing. A file without an
  // id is stale as well.
  struct Case {
    std::string content;
    std::optional<int> owner;
  } cases[] = {
      {"1\n", 1},
      {std::to_string(platform::currentProcessId()) + "\n", platform::currentProcessId()},
      {"", std::nullopt},
      {"not a pid\n", std::nullopt},
  };
  // Each file is written without any advisory lock, so isHeld is false. staleOwner then gives what
  // parseOwner read from the old content: nullopt for empty or non-digit text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ASSERT_TRUE(platform::writeFileAtomic(path, c.content));
    EXPECT_FALSE(LockFile::isHeld(path));
    LockFile lock(path);
    EXPECT_EQ(lock.lock(), LockFile::Result::TookOver);
    EXPECT_EQ(lock.staleOwner(), c.owner);
    EXPECT_TRUE(LockFile::isHeld(path));
    EXPECT_EQ(LockFile::ownerOf(path), platform::currentProcessId());
    EXPECT_TRUE(lock.unlock());
    // After unlock the folder is empty, with neither the lock nor a private file left.
    EXPECT_EQ(dir.names().size(), 0u);
  }
}

TEST(LockFile, AHeldLockIsNeitherTakenNorRemoved) {
  HeldLock held;
  const std::string& path = held.path;
  LockFile& holder = held.holder;
  EXPECT_TRUE(LockFile::isHeld(path));
  EXPECT_FALSE(LockFile::removeStale(path));
  LockFile other(path);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(other.lock(), LockFile::Result::Busy);
  EXPECT_TRUE(platform::fileExists(path));
  EXPECT_EQ(held.dir.names().size(), 1u);
  EXPECT_TRUE(holder.unlock());
}

TEST(LockFile, RemoveStaleDeletesOnlyALockNobodyHolds) {
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  // No file means openRead fails and nothing is deleted.
  EXPECT_FALSE(LockFile::removeStale(path));  // none there
  ASSERT_TRUE(platform::writeFileAtomic(path, "1\n"));
  EXPECT_TRUE(LockFile::removeStale(path));
  EXPECT_FALSE(platform::fileExists(path));
}

// A wait driven by a counting sleeper: no real time passes.
struct CountingSleep {
  // Each requested wait is recorded before after runs, so after can act at a given attempt count.
  // The sleeper always returns true, so only the limits end the wait.
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> after;
  LockFile::Sleep fn() {
    return [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      if (after) after();
      return true;
    };
  }
};

TEST(LockFile, AWaitForAHeldLockIsBoundedAndSaysWhyInOneLine) {
  HeldLock held;
  const std::string& path = held.path;
  LockFile& holder = held.holder;
  LockFile waiter(path);
  CountingSleep sleep;
  int busyCalls = 0;
  LockFile::WaitLimits limits{std::chrono::seconds(1), std::chrono::seconds(30), std::chrono::seconds(5)};
  // With a 1 s step and a 30 s busy limit, attempts 1 to 30 are each followed by a sleep, which
  // brings busyFor to 30 s. Attempt 31 is Busy, calls eachBusy for the 31st time, reaches the
  // limit and gives up. The holder is this process, and spoken turns 30000 ms into "30 s".
  EXPECT_EQ(waiter.waitLock(limits, sleep.fn(), [&] { ++busyCalls; }), LockFile::Result::Busy);
  EXPECT_EQ(sleep.sleeps.size(), 30u);
  EXPECT_EQ(busyCalls, 31);
  EXPECT_EQ(waiter.giveUpLine(), path + " is still held by process " +
                                     std::to_string(platform::currentProcessId()) + " after 30 s; giving up");
  EXPECT_FALSE(waiter.owned());
  EXPECT_TRUE(holder.owned());
}

TEST(LockFile, AWaitGetsTheLockOnceItsHolderGivesItBack) {
  HeldLock held;
  const std::string& path = held.path;
  LockFile& holder = held.holder;
  LockFile waiter(path);
  CountingSleep sleep;
  // The holder gives the lock back during the third sleep, so the fourth attempt links the file
  // and returns Locked. waitLock clears giveUp_ at its start, so the line stays empty.
  sleep.after = [&] {
    if (sleep.sleeps.size() == 3) holder.unlock();
  };
  EXPECT_EQ(waiter.waitLock({}, sleep.fn()), LockFile::Result::Locked);
  EXPECT_EQ(sleep.sleeps.size(), 3u);
  EXPECT_TRUE(waiter.giveUpLine().empty());
}

TEST(LockFile, AWaitForALockThatCannotBeMadeEndsSoonNamingTheCause) {
  TempDir dir;
  std::string path = dir.file("no/such/folder/mailrec.lock");
  LockFile waiter(path);
  CountingSleep sleep;
  int busyCalls = 0;
  // Only Failed attempts add to failingFor, and none calls eachBusy. After ten 1 s sleeps, attempt
  // 11 reaches 10 s and gives up, naming the system's error text.
  LockFile::WaitLimits limits{std::chrono::seconds(1), std::chrono::minutes(31), std::chrono::seconds(10)};
  EXPECT_EQ(waiter.waitLock(limits, sleep.fn(), [&] { ++busyCalls; }), LockFile::Result::Failed);
  EXPECT_EQ(sleep.sleeps.size(), 10u);
  EXPECT_EQ(busyCalls, 0);
  EXPECT_EQ(waiter.giveUpLine(),
            "cannot create " + path + " (No such file or directory); giving up after 10 s");
}

TEST(LockFile, AWaitEndsWhenTheSleepSaysStop) {
  HeldLock held;
  LockFile waiter(held.path);
  int sleeps = 0;
  // The sleeper returns true once and then false, so there are two attempts. The result is Busy
  // from the last attempt, and the line says the wait was stopped.
  EXPECT_EQ(waiter.waitLock({}, [&](std::chrono::milliseconds) { return ++sleeps < 2; }), LockFile::Result::Busy);
  EXPECT_EQ(sleeps, 2);
  EXPECT_FALSE(waiter.giveUpLine().empty());
}

TEST(LockFile, AStaleLockOfADeadOwnerIsTakenOver) {
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  int dead = deadProcessId();
  // writeFileAtomic leaves a file naming the dead id that nobody holds, so lock() takes it over.
  // other is Busy afterwards because the new owner holds the advisory lock.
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
  // The aborted child holds the lock in the same folder. The system drops its advisory lock when
  // it dies, leaving a file that names the child's id, not this process's.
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
  // The private file cannot be made in a missing folder, so lock() fails with the system's error
  // text.
  LockFile lock(dir.file("no/such/folder/mailrec.lock"));
  EXPECT_EQ(lock.lock(), LockFile::Result::Failed);
  EXPECT_FALSE(lock.error().empty());
  EXPECT_FALSE(lock.owned());
}

TEST(LockFile, DestructorGivesBackTheLock) {
  TempDir dir;
  std::string path = dir.file("mailrec.lock");
  {
    // The destructor calls unlock, which deletes the file this object made.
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

  // Each critical section uses a fresh LockFile and yields until tryLock succeeds.
  auto withLock = [&](auto&& fn) {
    LockFile lock(lockPath);
    while (!lock.tryLock()) std::this_thread::yield();
    fn();
    EXPECT_TRUE(lock.unlock());
  };
  std::thread appender([&] {
    for (int i = 0; i < kEach; ++i)
      withLock([&] {
        // The last field, QVHash, is "A" plus i or "R" plus i, so each record can be counted.
        MailRecordData r{"H", "", "", "", "", "", "A" + std::to_string(i)};
        EXPECT_TRUE(appendMailRecord(table, encodeMailRecord(r)));
      });
  });
  std::thread rewriter([&] {
    for (int i = 0; i < kEach; ++i)
      withLock([&] {
        // The rewriter reads the whole table and writes it anew. An append landing between that
        // read and the rewrite would be lost, so exactly one copy of each id shows that the lock
        // kept the two apart.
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
  // A size that is a multiple of kMailRecordSize means no partial record was written.
  EXPECT_EQ(content->size() % kMailRecordSize, 0u);
  std::multiset<std::string> ids;
  for (const auto& r : decodeMailTable(*content)) ids.insert(r.QVHash);
  EXPECT_EQ(ids.size(), size_t(2 * kEach));
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(ids.count("A" + std::to_string(i)), 1u);
    EXPECT_EQ(ids.count("R" + std::to_string(i)), 1u);
  }
  // Every withLock unlocked its lock, so no lock file is left.
  EXPECT_FALSE(platform::fileExists(lockPath));
}

}  // namespace
}  // namespace common
