// The administrator's Start and Stop against the real watchdog program, with
// a stand-in engine that ignores the polite request to end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/testing/TempDir.h"
#include "desktop_common/testing/ScriptedBox.h"
#include "desktop_common/QvShellUtils.h"
#include "qv_administrator/AdminCore.h"

namespace desktop {
namespace {

using Clock = std::chrono::steady_clock;
// The watchdog's pause before it asks the engine to stop.
constexpr int kShutdownMs = 2000;

bool waitFor(const std::function<bool()>& cond, int seconds) {
  auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return cond();
}

// installWithStandIn lays out an installation "inst" in dir with the real
// watchdog and a stand-in engine, its registry file and runtime folder; gives
// the installation folder.
std::string installWithStandIn(common::testing::TempDir& dir) {
  std::string inst = dir.mkdir("inst");
  std::filesystem::copy_file(QV_WATCHDOG, inst + "/QV_WatchDog");
  std::filesystem::copy_file(QV_FAKE_PROGRAM, inst + "/Quelvane");
  dir.write("inst/Quelvane.cfg", "[Advanced]\nPOP3.Enable=no\n");
  dir.write("inst/filter.cfg", "[Filter]\n");
  dir.write("HKCU.reg", "[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n\"AppPath\"=\"" + inst + "\"\r\n");
  ::setenv("QV_REGISTRY_FILE", dir.file("HKCU.reg").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", dir.mkdir("run").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return inst;
}

TEST(AdminStartStop, StartBringsUpWatchdogAndEngineAndStopEndsBothEvenAStubbornEngine) {
  common::testing::TempDir dir;
  std::string inst = installWithStandIn(dir);
  ::setenv("QV_FAKE_IGNORE_TERM", "1", 1);

  testing::ScriptedBox box;
  AdminSeams seams = RealAdminSeams();
  seams.box = &box;
  seams.installDir = inst;
  AdminCore core(seams);
  core.StartQV(core.LoadSettings());
  EXPECT_TRUE(box.shown.empty());
  ASSERT_TRUE(waitFor([&] { return IsExeRunning("QV_WatchDog.exe", inst); }, 30));
  // The first check, 5 s after the watchdog's start, starts the engine with
  // the launch token from the installation folder.
  ASSERT_TRUE(waitFor([&] { return dir.exists("inst/Quelvane.started"); }, 60));
  EXPECT_EQ(dir.read("inst/Quelvane.started").substr(dir.read("inst/Quelvane.started").find("cwd")),
            "cwd " + inst + "\narg Qv+-L.~x\n");
  // A second Start finds the engine running.
  core.StartQV(core.LoadSettings());
  EXPECT_EQ(box.shown, std::vector<std::string>{"Quelvane is Already Running"});

  auto t0 = Clock::now();
  core.StopQV();
  auto took = Clock::now() - t0;
  // 2000 ms, then the polite request, the engine's own bound and a little
  // more, then the kill; the administrator says so.
  EXPECT_GE(took, std::chrono::milliseconds(kShutdownMs + kCloseWaitMs - 100));
  EXPECT_LT(took, std::chrono::milliseconds(kStopReplyWaitMs));
  EXPECT_FALSE(IsExeRunning("Quelvane.exe", inst));
  EXPECT_EQ(box.shown.back(), kEngineKilled);
  EXPECT_TRUE(waitFor([&] { return !IsExeRunning("QV_WatchDog.exe", inst); }, 20));
  CloseOrKillExe("QV_WatchDog.exe", inst, 0);
  CloseOrKillExe("Quelvane.exe", inst, 0);
}

// An engine whose clean stop takes longer than a few seconds (its store
// writing the copies still queued on a slow disk) is let finish it: nothing
// is killed, so nothing queued is lost, and nothing is shown.
TEST(AdminStartStop, StopLetsAnEngineFinishASlowCleanStop) {
  common::testing::TempDir dir;
  std::string inst = installWithStandIn(dir);
  ::unsetenv("QV_FAKE_IGNORE_TERM");
  const int stopMs = 9000;
  ::setenv("QV_FAKE_STOP_MS", std::to_string(stopMs).c_str(), 1);

  testing::ScriptedBox box;
  AdminSeams seams = RealAdminSeams();
  seams.box = &box;
  seams.installDir = inst;
  AdminCore core(seams);
  core.StartQV(core.LoadSettings());
  ASSERT_TRUE(waitFor([&] { return dir.exists("inst/Quelvane.started"); }, 60));
  ::unsetenv("QV_FAKE_STOP_MS");

  auto t0 = Clock::now();
  core.StopQV();
  auto took = Clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(kShutdownMs + stopMs - 100));
  EXPECT_LT(took, std::chrono::milliseconds(kShutdownMs + kCloseWaitMs));
  EXPECT_TRUE(dir.exists("inst/Quelvane.stopped"));  // it ended by itself
  EXPECT_FALSE(IsExeRunning("Quelvane.exe", inst));
  EXPECT_TRUE(box.shown.empty());
  EXPECT_TRUE(waitFor([&] { return !IsExeRunning("QV_WatchDog.exe", inst); }, 20));
  CloseOrKillExe("QV_WatchDog.exe", inst, 0);
  CloseOrKillExe("Quelvane.exe", inst, 0);
}

TEST(AdminStartStop, StopEndsOnlyTheWatchdogAndEngineOfItsOwnInstallation) {
  common::testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.mkdir("run").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::unsetenv("QV_FAKE_IGNORE_TERM");
  testing::ScriptedBox box;
  // Two installations of one user, each with its own registry file (the
  // watchdog takes its installation folder from there).
  auto install = [&](const std::string& name) {
    std::string inst = dir.mkdir(name);
    std::filesystem::copy_file(QV_WATCHDOG, inst + "/QV_WatchDog");
    std::filesystem::copy_file(QV_FAKE_PROGRAM, inst + "/Quelvane");
    dir.write(name + "/Quelvane.cfg", "[Advanced]\nPOP3.Enable=no\n");
    dir.write(name + "/filter.cfg", "[Filter]\n");
    dir.write(name + ".reg", "[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n\"AppPath\"=\"" + inst + "\"\r\n");
    AdminSeams seams = RealAdminSeams();
    seams.box = &box;
    seams.installDir = inst;
    seams.registryPath = dir.file(name + ".reg");
    return seams;
  };
  AdminCore a(install("a")), b(install("b"));
  for (auto [core, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}}) {
    ::setenv("QV_REGISTRY_FILE", dir.file(std::string(name) + ".reg").c_str(), 1);
    core->StartQV(core->LoadSettings());
    ASSERT_TRUE(waitFor([&] { return dir.exists(std::string(name) + "/Quelvane.started"); }, 60)) << name;
  }
  std::string instA = dir.file("a"), instB = dir.file("b");
  EXPECT_TRUE(IsExeRunning("QV_WatchDog.exe", instA));

  a.StopQV();
  EXPECT_TRUE(waitFor([&] { return !IsExeRunning("QV_WatchDog.exe", instA); }, 20));
  EXPECT_FALSE(IsExeRunning("Quelvane.exe", instA));
  // The other installation runs on, and its own Stop still reaches it.
  EXPECT_TRUE(IsExeRunning("QV_WatchDog.exe", instB));
  EXPECT_TRUE(IsExeRunning("Quelvane.exe", instB));
  b.StopQV();
  EXPECT_TRUE(waitFor([&] { return !IsExeRunning("QV_WatchDog.exe", instB); }, 20));
  EXPECT_FALSE(IsExeRunning("Quelvane.exe", instB));
  EXPECT_TRUE(box.shown.empty());
  for (const std::string& inst : {instA, instB}) {
    CloseOrKillExe("QV_WatchDog.exe", inst, 0);
    CloseOrKillExe("Quelvane.exe", inst, 0);
  }
}

TEST(AdminStartStop, StopWithoutAWatchdogReturnsAtOnce) {
  common::testing::TempDir dir;
  ::setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
  AdminSeams seams = RealAdminSeams();
  testing::ScriptedBox box;
  seams.box = &box;
  AdminCore core(seams);
  auto t0 = Clock::now();
  core.StopQV();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(box.shown.empty());
}

}  // namespace
}  // namespace desktop
