#include "email/rt/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/testing/TempDir.h"
#include "email/rt/Log.h"
#include "platform/Process.h"
#include "platform/StdoutSilencer.h"

namespace email::rt {
namespace {

using common::testing::TempDir;

// The log stands in for standard output while the silencer keeps the test's
// own descriptor 1 aside.
TEST(EngineLog, IsDescriptorOneOfTheProgramsTheEngineStartsWhichGetDefaultSignals) {
  TempDir dir;
  std::string log = dir.file("Quelvane.log");
  dir.write("Quelvane.log", "old content\n");
  {
    platform::StdoutSilencer keepTestOutput;
    initProcess();  // the engine ignores SIGPIPE
    ASSERT_TRUE(redirectStdout(log));
    out("engine line");
    // The child prints, opens a file of its own, and shows which signals it
    // ignores and blocks (masks in hexadecimal).
    auto pid = platform::startProgram(
        "/bin/sh", {"-c", "echo child line; echo in-file > '" + dir.file("child.txt") +
                              "'; grep -E '^Sig(Ign|Blk)' /proc/self/status"});
    ASSERT_TRUE(pid);
    EXPECT_EQ(platform::waitProgram(*pid), 0);
    // Flushing the log, as the end of the process does, leaves it open for
    // threads that still print.
    EXPECT_TRUE(flushLog());
    out("engine again");
    EXPECT_TRUE(flushLog());
  }
  std::string text = dir.read("Quelvane.log");
  EXPECT_EQ(text.rfind("engine line\nchild line\nSigBlk:\t0000000000000000\nSigIgn:\t", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 13), "engine again\n") << text;
  EXPECT_EQ(dir.read("child.txt"), "in-file\n");
  // SIGPIPE (13) is bit 12 of the ignored-signals mask.
  size_t at = text.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos);
  unsigned long long ignored = std::stoull(text.substr(at + 8, 16), nullptr, 16);
  EXPECT_EQ((ignored >> 12) & 1, 0u) << text;
}

TEST(EngineLogDeathTest, EndingTheProcessLeavesTheLogOpenForThreadsThatStillPrint) {
  TempDir dir;
  std::string log = dir.file("Quelvane.log");
  EXPECT_EXIT(
      {
        if (!redirectStdout(log)) std::_Exit(3);
        std::atomic<bool> printing{false};
        // A daemon thread that prints until the very end of the process.
        std::thread([&printing] {
          for (;;) {
            out("tick");
            printing = true;
          }
        }).detach();
        while (!printing) std::this_thread::yield();
        out("ending");
        endProcess(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = dir.read("Quelvane.log");
  EXPECT_NE(text.find("tick\n"), std::string::npos);
  EXPECT_NE(text.find("ending\n"), std::string::npos);
}

// A stop request (what SIGTERM and SIGINT become) is said once and breaks
// the main thread's wait at once.
TEST(StopRequest, WakesTheMainThreadsWaitAndCountsOnce) {
  watchStopSignals(Millis(600000));
  EXPECT_FALSE(stopRequested());
  ::testing::internal::CaptureStdout();
  std::thread other([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    requestStop("SIGTERM");
    requestStop("SIGINT");
  });
  bool sleptThrough = sleepFor(Millis(60000));
  other.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(sleptThrough);
  EXPECT_TRUE(stopRequested());
  EXPECT_EQ(out, "Quelvane : SIGTERM received, stopping\n");
}

}  // namespace
}  // namespace email::rt
