#include "platform/Process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace platform {
namespace {

// A program run under bounds ends in one of a few ways, each told apart;
// the caller always gets control back within the wall time.
TEST(RunBoundedTest, EachEndIsToldApart) {
  struct Case {
    std::string what;
    std::string program;
    std::vector<std::string> args;
    ProgramLimits limits;
    BoundedRun::End end;
    int code;
    std::string output;
  };
  ProgramLimits plain;
  plain.wallMillis = 60000;
  ProgramLimits shortWall = plain;
  shortWall.wallMillis = 300;
  ProgramLimits smallOutput = plain;
  smallOutput.maxOutput = 1000;
  ProgramLimits oneCpuSecond = plain;
  oneCpuSecond.cpuSeconds = 1;
  ProgramLimits smallMemory = plain;
  smallMemory.memoryBytes = 64u << 20;
  const std::vector<Case> cases{
      {"output read back", "/bin/echo", {"hello"}, plain, BoundedRun::End::Exited, 0, "hello\n"},
      {"exit status", "/bin/false", {}, plain, BoundedRun::End::Exited, 1, ""},
      {"standard input is empty", "/bin/cat", {}, plain, BoundedRun::End::Exited, 0, ""},
      {"a crash", "/bin/sh", {"-c", "kill -SEGV $$"}, plain, BoundedRun::End::Signalled, SIGSEGV, ""},
      {"wall time", "/bin/sleep", {"30"}, shortWall, BoundedRun::End::TimedOut, -1, ""},
      {"output bound", "/usr/bin/yes", {}, smallOutput, BoundedRun::End::OutputTooLarge, -1, ""},
      {"processor time", "/bin/sh", {"-c", "while :; do :; done"}, oneCpuSecond, BoundedRun::End::Signalled, SIGXCPU,
       ""},
      // dd's buffer of 256 MiB cannot be had in 64 MiB of address space.
      {"memory", "/bin/dd", {"if=/dev/zero", "of=/dev/null", "bs=256M", "count=1", "status=none"}, smallMemory,
       BoundedRun::End::Exited, 1, ""},
      {"not a program", "relative/path", {}, plain, BoundedRun::End::NotStarted, -1, ""},
  };
  for (const auto& c : cases) {
    BoundedRun run = runBounded(c.program, c.args, c.limits);
    EXPECT_EQ(run.end, c.end) << c.what << ": " << describe(run);
    EXPECT_EQ(run.code, c.code) << c.what;
    EXPECT_EQ(run.output, c.output) << c.what;
  }
}

// A program that closes its output and goes on is still bounded by the wall
// time.
TEST(RunBoundedTest, ClosedOutputDoesNotEndTheWait) {
  ProgramLimits limits;
  limits.wallMillis = 300;
  BoundedRun run = runBounded("/bin/sh", {"-c", "exec >&-; sleep 30"}, limits);
  EXPECT_EQ(run.end, BoundedRun::End::TimedOut);
  EXPECT_EQ(describe(run), "took too long and was stopped");
}

TEST(RunBoundedTest, Descriptions) {
  BoundedRun run;
  run.end = BoundedRun::End::Signalled;
  run.code = SIGSEGV;
  EXPECT_EQ(describe(run), "was killed by signal 11 (Segmentation fault)");
  run.code = SIGXCPU;
  EXPECT_EQ(describe(run), "used up its processor time and was stopped");
  run.end = BoundedRun::End::Exited;
  run.code = 134;
  EXPECT_EQ(describe(run), "ended with status 134");
}

}  // namespace
}  // namespace platform
