/*
 * Runs the process table and the QvShellUtils calls against real child processes. Each test builds
 * an Installation, a temporary folder holding a copy of QV_FAKE_PROGRAM under the name Quelvane.
 * `start` launches that copy from inside the folder, and `started` waits for the note file it
 * writes, which holds lines such as "pid N", "cwd DIR" and "arg A". The destructor ends any copy
 * still running with a wait of 0 ms, so no test leaves a process behind. Several checks rely on
 * wall-clock bounds.
 */
#include "desktop_common/ProcessTable.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/testing/TempDir.h"
#include "desktop_common/QvShellUtils.h"
#include "platform/Files.h"

namespace desktop {
namespace {

using Clock = std::chrono::steady_clock;

// An installation folder with the stand-in program under the engine's name.
struct Installation {
  common::testing::TempDir dir;
  // `dir` is declared above `engine`, so it is built first and `dir.file` can already name a path
  // inside it.
  std::string engine = dir.file("Quelvane");
  Installation() { std::filesystem::copy_file(QV_FAKE_PROGRAM, engine); }
  ~Installation() { CloseOrKillExe("Quelvane.exe", dir.str(), 0); }
  // start runs the stand-in from inside the folder.
  std::optional<platform::Pid> start(const std::vector<std::string>& args) {
    // The working directory is process-wide. It is switched only around the start, so the child
    // begins in the folder (the note's "cwd" line), and the test's own directory is restored
    // afterwards.
    std::string cwd = platform::currentDirectory();
    platform::changeDirectory(dir.str());
    auto pid = platform::startDetached(engine, args);
    platform::changeDirectory(cwd);
    return pid;
  }
  // started waits for the stand-in's note and gives its lines.
  std::string started(const std::string& name = "Quelvane.started") {
    // Gives up after 20 s and returns "", so the later `find` checks fail instead of hanging.
    auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      if (dir.exists(name)) return dir.read(name);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
};

TEST(ProcessTable, FindsTheUsersProgramByNameWithoutCaseAndOnlyInItsFolder) {
  Installation inst;
  // A second folder with the same program that is never started, used to show that a folder filter
  // excludes it.
  Installation other;
  auto pid = inst.start({"Qv+-L.~x"});
  ASSERT_TRUE(pid);
  std::string note = inst.started();
  EXPECT_NE(note.find("pid " + std::to_string(*pid) + "\n"), std::string::npos) << note;
  EXPECT_NE(note.find("cwd " + inst.dir.str() + "\n"), std::string::npos) << note;
  EXPECT_NE(note.find("arg Qv+-L.~x\n"), std::string::npos) << note;

  // All four spellings give the one pid: case is ignored and ".exe" is optional.
  for (const char* name : {"Quelvane.exe", "quelvane.EXE", "QUELVANE", "Quelvane"})
    EXPECT_EQ(findProcesses(name, inst.dir.str()), std::vector<platform::Pid>{*pid}) << name;
  EXPECT_TRUE(IsExeRunning("Quelvane.exe", inst.dir.str()));
  // An empty folder matches any folder.
  EXPECT_TRUE(IsExeRunning("Quelvane.exe", ""));
  EXPECT_FALSE(IsExeRunning("Quelvane.exe", other.dir.str()));
  // A prefix of the name does not match.
  EXPECT_FALSE(IsExeRunning("Quelvan", inst.dir.str()));
  EXPECT_EQ(executableName(*pid), "Quelvane");

  EXPECT_TRUE(CloseOrKillExe("Quelvane.exe", inst.dir.str()));
  EXPECT_FALSE(IsExeRunning("Quelvane.exe", inst.dir.str()));
}

TEST(ProcessTable, AZombieDoesNotCountAsRunning) {
  Installation inst;
  // The child is forked and exec'd directly, so the test is its parent and the killed child stays
  // a zombie until `waitpid`. Exit code 127 marks a failed exec.
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(inst.engine.c_str(), inst.engine.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  auto end = Clock::now() + std::chrono::seconds(20);
  // Polls until the exec has happened and the process is visible under its name.
  while (findProcesses("Quelvane", inst.dir.str()).empty() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(findProcesses("Quelvane", inst.dir.str()), std::vector<platform::Pid>{child});
  ::kill(child, SIGKILL);
  // Not reaped yet: a zombie.
  end = Clock::now() + std::chrono::seconds(20);
  // After SIGKILL the child is not reaped, yet it must drop out of `findProcesses` while
  // `processAlive` still reports it.
  while (!findProcesses("Quelvane", inst.dir.str()).empty() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(findProcesses("Quelvane", inst.dir.str()).empty());
  EXPECT_TRUE(platform::processAlive(child));
  ::waitpid(child, nullptr, 0);
}

TEST(ProcessTable, APolitelyAskedProgramEndsAtOnce) {
  Installation inst;
  auto pid = inst.start({});
  ASSERT_TRUE(pid);
  inst.started();
  auto t0 = Clock::now();
  EXPECT_EQ(closeOrKill(*pid, 6000), CloseResult::Ended);
  // It must end well before the 6000 ms timeout, so the SIGTERM alone ended it.
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(4));
  EXPECT_FALSE(IsExeRunning("Quelvane.exe", inst.dir.str()));
  // Asked again once it has ended: nothing to kill.
  CloseResult again = closeOrKill(*pid, 6000);
  // A second call on the ended pid may report either result.
  EXPECT_TRUE(again == CloseResult::Gone || again == CloseResult::Ended);
}

TEST(ProcessTable, AProgramThatIgnoresTheRequestIsKilledAfterTheWait) {
  Installation inst;
  ::setenv("QV_FAKE_IGNORE_TERM", "1", 1);
  auto pid = inst.start({});
  ::unsetenv("QV_FAKE_IGNORE_TERM");
  ASSERT_TRUE(pid);
  inst.started();
  auto t0 = Clock::now();
  EXPECT_TRUE(CloseOrKillExe("Quelvane.exe", inst.dir.str(), 6000));
  auto took = Clock::now() - t0;
  // At least the full 6000 ms wait, then the kill, all within 9000 ms.
  EXPECT_GE(took, std::chrono::milliseconds(6000));
  EXPECT_LT(took, std::chrono::milliseconds(9000));
  EXPECT_FALSE(IsExeRunning("Quelvane.exe", inst.dir.str()));
}

TEST(ProcessTable, StartsOnlyExistingProgramsByAbsolutePath) {
  Installation inst;
  EXPECT_FALSE(platform::startDetached("Quelvane", {}));  // relative: never looked up on the PATH
  EXPECT_FALSE(platform::startDetached(inst.dir.file("missing"), {}));
  inst.dir.write("notaprogram", "#!/nonexistent/interpreter\n");
  std::filesystem::permissions(inst.dir.file("notaprogram"), std::filesystem::perms::owner_all);
  EXPECT_FALSE(platform::startDetached(inst.dir.file("notaprogram"), {}));  // the exec fails
  // A system name is started from the installation folder only.
  EXPECT_FALSE(StartInstalledProgram("", "Quelvane.exe", {}));
  EXPECT_FALSE(StartInstalledProgram(inst.dir.file("nowhere"), "Quelvane.exe", {}));
  // An unknown system name has no program path, so nothing is started.
  EXPECT_FALSE(StartInstalledProgram(inst.dir.str(), "QV_Config.exe", {}));
  std::string cwd = platform::currentDirectory();
  platform::changeDirectory(inst.dir.str());
  // The argument with a space and the one with "$(x)" must arrive verbatim, one per line, with no
  // shell splitting or expansion.
  EXPECT_TRUE(StartInstalledProgram(inst.dir.str(), "Quelvane.exe", {"a b", "$(x)"}));
  platform::changeDirectory(cwd);
  std::string note = inst.started();
  EXPECT_NE(note.find("arg a b\narg $(x)\n"), std::string::npos) << note;
}

}  // namespace
}  // namespace desktop
