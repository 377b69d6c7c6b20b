#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "platform/Process.h"

namespace platform {
namespace {

// afterTaking runs takeInheritedListeners in a child that got descriptor 3
// through exec (no close-on-exec) and the environment given; what became
// of descriptor 3: 0 closed, 1 open and close-on-exec, 2 open and
// inherited by what the child starts.
int afterTaking(const char* listenPid, const char* listenFds, bool* adopted) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  int report[2];
  if (::pipe(report) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(pipeFds[1], 3) < 0) _exit(9);
    std::string own = std::to_string(::getpid());
    ::unsetenv(kListenPidVar);
    ::unsetenv(kListenFdsVar);
    if (listenPid) ::setenv(kListenPidVar, std::string(listenPid) == "own" ? own.c_str() : listenPid, 1);
    if (listenFds) ::setenv(kListenFdsVar, listenFds, 1);
    auto r = takeInheritedListeners();
    int flags = ::fcntl(3, F_GETFD);
    char out[2] = {char(flags < 0 ? '0' : (flags & FD_CLOEXEC) ? '1' : '2'), char(r.fds.size() == 1 ? 'a' : '-')};
    if (::getenv(kListenFdsVar) || ::getenv(kListenPidVar)) out[1] = '!';
    _exit(::write(report[1], out, 2) == 2 ? 0 : 8);
  }
  ::close(report[1]);
  char got[2] = {0, 0};
  ssize_t n = ::read(report[0], got, 2);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {pipeFds[0], pipeFds[1], report[0]}) ::close(fd);
  if (n != 2) return -1;
  *adopted = got[1] == 'a';
  return got[0] - '0';
}

TEST(InheritedListeners, DescriptorsNamedForAnotherProcessAreClosedAndOwnOnesAdopted) {
  struct Case {
    const char* pid;
    const char* fds;
    int fd3;  // 0 closed, 1 close-on-exec, 2 inherited on
    bool adopted;
  } cases[] = {
      {"own", "1", 1, true},
      {"1", "1", 0, false},      // named for another process
      {nullptr, "1", 0, false},  // no LISTEN_PID
      {"1", "0", 2, false},      // names none: descriptor 3 is not ours to judge
      {nullptr, nullptr, 2, false},
  };
  for (const auto& c : cases) {
    bool adopted = false;
    EXPECT_EQ(afterTaking(c.pid, c.fds, &adopted), c.fd3)
        << (c.pid ? c.pid : "(none)") << " " << (c.fds ? c.fds : "(none)");
    EXPECT_EQ(adopted, c.adopted) << (c.pid ? c.pid : "(none)");
  }
}

// A program started with sockets learns which process started it, and
// passes neither that nor the sockets on.
TEST(InheritedListeners, TheStartedProgramKnowsItsSupervisor) {
  char dir[] = "/tmp/qv-supervisor-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string out = std::string(dir) + "/env";
  auto pid = startDetachedWithListeners("/bin/sh", {"-c", "echo \"$QV_SUPERVISOR_PID\" > " + out}, {});
  ASSERT_TRUE(pid);
  std::string text;
  for (int i = 0; i < 500 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = readFile(out).value_or("");
  }
  EXPECT_EQ(text, std::to_string(::getpid()) + "\n");
  ::unlink(out.c_str());
  ::rmdir(dir);

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  if (child == 0) {
    std::string own = std::to_string(::getpid());
    ::setenv(kListenPidVar, own.c_str(), 1);
    ::setenv(kListenFdsVar, "0", 1);
    ::setenv(kListenSupervisorVar, "4242", 1);
    auto r = takeInheritedListeners();
    Pid got[2] = {r.supervisor, ::getenv(kListenSupervisorVar) ? 1 : 0};
    _exit(::write(report[1], got, sizeof got) == sizeof got ? 0 : 8);
  }
  ::close(report[1]);
  Pid got[2] = {0, 1};
  EXPECT_EQ(::read(report[0], got, sizeof got), ssize_t(sizeof got));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(got[0], 4242);
  EXPECT_EQ(got[1], 0);  // not passed on
}

}  // namespace
}  // namespace platform
