/*
 * Tests the single-instance guard: one RunCheck per simulated instance checks and updates its
 * block, and a probe program started as real processes covers raising, killed instances and
 * copies. Every RunCheckTest points XDG_RUNTIME_DIR at a fresh temporary folder, so blocks and
 * endpoints land under run/quelvane there and tests can read them as plain files. The process
 * tests pass that folder to the probe. The probe reports through files named after its pid (ready,
 * result, raised) and ends once a file named stop appears.
 */
#include "desktop_common/RunCheckU.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/testing/TempDir.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace desktop_common {
namespace {

using common::testing::TempDir;

// Each test gets its own runtime folder.
class RunCheckTest : public ::testing::Test {
 protected:
  // Done in SetUp, so every RunCheck of a test finds its runtime folder inside that test's own
  // temporary folder and no test sees another's blocks.
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir.mkdir("run").c_str(), 1); }
  TempDir dir;
};

// The cases show that only separators go: colons, dots and spaces stay in the name.
TEST(BlockNameFromPath, DropsEverySeparator) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\A\\B\\x.exe", "C:ABx.exe"},
      {"C:\\Tools\\app.exe", "C:Toolsapp.exe"},
      {"/A/B/x", "ABx"},
      {"/opt/Quelvane/QV_Retrain", "optQuelvaneQV_Retrain"},
      {"/a b/c.d", "a bc.d"},
  };
  for (const auto& c : cases) EXPECT_EQ(BlockNameFromPath(c.path), c.name) << c.path;
}

TEST_F(RunCheckTest, FirstStartMakesAnEightByteBlockWithCountOne) {
  RunCheck first("/opt/qv/QV_Retrain");
  EXPECT_FALSE(first.AlreadyRunning(4711, 1));
  EXPECT_TRUE(first.Counted());
  auto b = first.ReadBlock();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->handle, 4711u);
  EXPECT_EQ(b->count, 1);
  std::string blk = dir.read("run/quelvane/optqvQV_Retrain.blk");
  ASSERT_EQ(blk.size(), 8u);
  EXPECT_EQ(blk, std::string("\x67\x12\0\0\x01\0\0\0", 8));  // little-endian handle, count
}

// The second RunCheck lives in a nested scope so that its destructor runs Finalize while first
// still holds the block. A turned-away instance was never counted, so its end must leave count 1
// and first's handle.
TEST_F(RunCheckTest, SecondStartIsTurnedAwayAndLeavesTheCount) {
  RunCheck first("/opt/qv/QV_Retrain");
  ASSERT_FALSE(first.AlreadyRunning(100, 1));
  {
    RunCheck second("/opt/qv/QV_Retrain");
    EXPECT_TRUE(second.AlreadyRunning(200, 1));
    EXPECT_FALSE(second.Counted());
    EXPECT_EQ(first.ReadBlock()->count, 1);
  }  // the turned-away instance ends
  auto b = first.ReadBlock();
  EXPECT_EQ(b->count, 1);
  EXPECT_EQ(b->handle, 100u);
}

// Finalize takes the count to 0 and lets go of the block, so the next start registers its own
// handle 300 with count 1.
TEST_F(RunCheckTest, StartAfterTheFirstEndedRuns) {
  {
    RunCheck first("/opt/qv/QV_Retrain");
    ASSERT_FALSE(first.AlreadyRunning(100, 1));
    first.Finalize();
    EXPECT_EQ(first.ReadBlock()->count, 0);
  }
  RunCheck next("/opt/qv/QV_Retrain");
  EXPECT_FALSE(next.AlreadyRunning(300, 1));
  EXPECT_EQ(next.ReadBlock()->count, 1);
  EXPECT_EQ(next.ReadBlock()->handle, 300u);
}

TEST_F(RunCheckTest, ACopyInAnotherFolderRunsBeside) {
  RunCheck first("/opt/qv/QV_Retrain");
  RunCheck copy("/home/u/qv/QV_Retrain");
  EXPECT_FALSE(first.AlreadyRunning(1, 1));
  EXPECT_FALSE(copy.AlreadyRunning(2, 1));
}

// With a maximum of 2, a and b are counted and c is turned away; b.Finalize then takes the count
// from 2 back to 1.
TEST_F(RunCheckTest, MaximumCountsInstances) {
  RunCheck a("/x/p"), b("/x/p"), c("/x/p");
  EXPECT_FALSE(a.AlreadyRunning(1, 2));
  EXPECT_FALSE(b.AlreadyRunning(2, 2));
  EXPECT_EQ(a.ReadBlock()->count, 2);
  EXPECT_EQ(a.ReadBlock()->handle, 2u);  // the instance that registered last
  EXPECT_TRUE(c.AlreadyRunning(3, 2));
  b.Finalize();
  EXPECT_EQ(a.ReadBlock()->count, 1);
}

// Each thread uses its own RunCheck, whose locks belong to its own open files, so eight threads of
// one process race like eight starts. The lock file serialises them, and the seven that are turned
// away leave the count at 1.
TEST_F(RunCheckTest, SimultaneousStartsLetExactlyOneThrough) {
  constexpr int kStarts = 8;
  std::vector<std::unique_ptr<RunCheck>> checks;
  for (int i = 0; i < kStarts; ++i) checks.push_back(std::make_unique<RunCheck>("/x/p"));
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarts; ++i)
    threads.emplace_back([&, i] {
      if (!checks[i]->AlreadyRunning(i + 1, 1)) ++passed;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(checks[0]->ReadBlock()->count, 1);
}

TEST_F(RunCheckTest, StaleCountWithoutHoldersGivesAFreshBlock) {
  // A block left by an instance that was killed: a count, but no holder.
  dir.write("run/quelvane/xp.blk", std::string("\x09\0\0\0\x05\0\0\0", 8));
  chmod(dir.file("run/quelvane").c_str(), 0700);
  RunCheck a("/x/p");
  // The stored count is ignored because no instance holds a shared lock on the block, so this
  // start counts from a fresh block and stores handle 7.
  EXPECT_FALSE(a.AlreadyRunning(7, 1));
  EXPECT_EQ(a.ReadBlock()->count, 1);
  EXPECT_EQ(a.ReadBlock()->handle, 7u);
}

// The second start registers a different handle, but since it is turned away it raises the stored
// handle, which is first's, and first's endpoint is open. TakeRequest(0) checks without waiting.
TEST_F(RunCheckTest, TurnedAwayStartAsksTheFirstToRaise) {
  RunCheck first("/x/p");
  ASSERT_FALSE(first.AlreadyRunning(OwnWindowHandle(), 1));
  auto endpoint = first.ListenForRaise(OwnWindowHandle());
  ASSERT_TRUE(endpoint);
  EXPECT_FALSE(endpoint->TakeRequest(0));  // nothing waits yet
  RunCheck second("/x/p");
  EXPECT_TRUE(second.AlreadyRunning(OwnWindowHandle() + 1, 1));
  EXPECT_TRUE(endpoint->TakeRequest(5000));
  EXPECT_FALSE(endpoint->TakeRequest(0));  // exactly one request
}

// No endpoint listens for handle 999999, so the raise request reaches nobody, yet the guard still
// turns the second start away.
TEST_F(RunCheckTest, TurnedAwayStartWithoutAnEndpointStillEnds) {
  RunCheck first("/x/p");
  ASSERT_FALSE(first.AlreadyRunning(999999, 1));
  RunCheck second("/x/p");
  EXPECT_TRUE(second.AlreadyRunning(1, 1));
}

TEST_F(RunCheckTest, RuntimeFolderIsPrivate) {
  RunCheck a("/x/p");
  ASSERT_FALSE(a.AlreadyRunning(1, 1));
  struct stat st;
  ASSERT_EQ(stat(dir.file("run/quelvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(dir.file("run/quelvane/xp.blk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A folder that already exists and is open to everyone is narrowed to 0700 rather than refused,
// and the start still runs.
TEST_F(RunCheckTest, OpenRuntimeFolderIsClosedToOthers) {
  dir.mkdir("run/quelvane");
  chmod(dir.file("run/quelvane").c_str(), 0777);
  RunCheck a("/x/p");
  ASSERT_FALSE(a.AlreadyRunning(1, 1));
  struct stat st;
  ASSERT_EQ(stat(dir.file("run/quelvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// With the runtime folder a plain file and HOME a file as well, no folder can be made, so
// AlreadyRunning throws. HOME is restored afterwards because setenv changes it for the whole
// process.
TEST_F(RunCheckTest, RuntimeFolderThatIsAFileRaisesTheSystemError) {
  dir.write("run/quelvane", "x");
  // No folder in the home can serve either.
  dir.write("home", "x");
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", dir.file("home").c_str(), 1);
  RunCheck a("/x/p");
  EXPECT_THROW(a.AlreadyRunning(1, 1), std::system_error);
  setenv("HOME", oldHome.c_str(), 1);
}

// A 300-character folder name makes the separator-free block name longer than the 255 bytes a file
// name may have. The guard shortens such names yet keeps p and q apart, so both start.
TEST_F(RunCheckTest, LongPathsGetShortenedFileNames) {
  std::string longPath = "/" + std::string(300, 'a') + "/p";
  std::string otherPath = "/" + std::string(300, 'a') + "/q";
  RunCheck a(longPath), b(otherPath);
  EXPECT_FALSE(a.AlreadyRunning(1, 1));
  EXPECT_FALSE(b.AlreadyRunning(2, 1));  // a different block despite the common head
  for (const auto& n : dir.names("run/quelvane")) EXPECT_LE(n.size(), 255u) << n;
}

// Across processes, with the probe program.
class RunCheckProcessTest : public RunCheckTest {
 protected:
  // Starts a program with the test folder as its argument; if the start fails, the test is marked
  // failed and -1 comes back.
  platform::Pid start(const std::string& program) {
    auto pid = platform::startProgram(program, {dir.str()});
    EXPECT_TRUE(pid);
    return pid.value_or(-1);
  }
  // Polls every 20 ms for a marker file that the probe writes, and gives up after the given number
  // of seconds.
  bool waitFor(const std::string& name, int seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (dir.exists(name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Writing stop asks every probe to end, and waiting on each pid keeps them from outliving the
  // test.
  void stopAll(std::initializer_list<platform::Pid> pids) {
    dir.write("stop", "");
    for (auto p : pids) platform::waitProgram(p);
  }
};

TEST_F(RunCheckProcessTest, SecondStartRaisesTheFirstAndExitsZero) {
  auto first = start(RUNCHECK_PROBE);
  ASSERT_TRUE(waitFor("ready." + std::to_string(first)));
  auto second = start(RUNCHECK_PROBE);
  EXPECT_EQ(platform::waitProgram(second), 0);
  EXPECT_EQ(dir.read("result." + std::to_string(second)), "turned away");
  ASSERT_TRUE(waitFor("raised." + std::to_string(first)));
  // The pause gives any second request time to reach the first probe, so reading exactly one
  // "raise" line shows that only one was sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(dir.read("raised." + std::to_string(first)), "raise\n");
  EXPECT_TRUE(platform::processAlive(first));
  // Named after the probe's own path, this RunCheck shares the probes' block, so being turned away
  // proves that the first probe is still counted.
  RunCheck look(RUNCHECK_PROBE);
  EXPECT_TRUE(look.AlreadyRunning(1, 1));  // the first is still counted
  stopAll({first});
}

TEST_F(RunCheckProcessTest, StartAfterTheFirstWasKilledRuns) {
  auto first = start(RUNCHECK_PROBE);
  ASSERT_TRUE(waitFor("ready." + std::to_string(first)));
  // SIGKILL skips the guard's finalisation, so the stored count and the raise endpoint stay
  // behind; only the missing lock holder tells the next start that the block is stale.
  ASSERT_EQ(kill(first, SIGKILL), 0);
  platform::waitProgram(first);
  // Counts the files in the runtime folder that start with "raise-" and end in "-<pid>.sock" for
  // the given pid.
  auto endpointsOf = [&](platform::Pid pid) {
    int n = 0;
    for (const auto& name : platform::listDirectory(dir.file("run/quelvane")).value_or(std::vector<std::string>{}))
      if (name.starts_with("raise-") && name.ends_with("-" + std::to_string(pid) + ".sock")) ++n;
    return n;
  };
  EXPECT_EQ(endpointsOf(first), 1);  // left behind by the kill
  auto next = start(RUNCHECK_PROBE);
  ASSERT_TRUE(waitFor("ready." + std::to_string(next)));
  EXPECT_EQ(dir.read("result." + std::to_string(next)), "running");
  // The next instance removed the dead one's endpoint and keeps its own.
  EXPECT_EQ(endpointsOf(first), 0);
  EXPECT_EQ(endpointsOf(next), 1);
  stopAll({next});
}

TEST_F(RunCheckProcessTest, CopyInAnotherFolderRunsBeside) {
  // The copy sits in another folder, so its path, and with it its block name, differs and both
  // probes run. owner_all makes the copy executable.
  std::string copy = dir.mkdir("other") + "/runcheck_probe";
  std::filesystem::copy_file(RUNCHECK_PROBE, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  auto first = start(RUNCHECK_PROBE);
  ASSERT_TRUE(waitFor("ready." + std::to_string(first)));
  auto second = start(copy);
  ASSERT_TRUE(waitFor("ready." + std::to_string(second)));
  EXPECT_EQ(dir.read("result." + std::to_string(second)), "running");
  stopAll({first, second});
}

}  // namespace
}  // namespace desktop_common
