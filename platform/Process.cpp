#include "platform/Process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Files.h"

extern char** environ;

namespace platform {

namespace {

// argumentVector: the program and its arguments for exec; false for a path
// that is not absolute or not an executable file.
bool argumentVector(const std::string& absolutePath, const std::vector<std::string>& args, std::vector<char*>& argv) {
  if (absolutePath.empty() || absolutePath[0] != '/') return false;
  if (::access(absolutePath.c_str(), X_OK) != 0) return false;
  argv.push_back(const_cast<char*>(absolutePath.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return true;
}

}  // namespace

std::optional<Pid> startProgram(const std::string& absolutePath, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  if (!argumentVector(absolutePath, args, argv)) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // Ignored signals survive exec: the child gets every disposition back at
  // its default, and an empty signal mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, absolutePath.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::nullopt;
  return Pid(pid);
}

std::optional<Pid> startDetached(const std::string& absolutePath, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  if (!argumentVector(absolutePath, args, argv)) return std::nullopt;
  // The child in between starts the grandchild, writes its id into a pipe
  // that closes on exec and ends at once (it is reaped here, so no zombie is
  // left); the grandchild writes its errno there when the exec fails.
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::nullopt;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return std::nullopt;
  }
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) {
      int report = grandchild > 0 ? int(grandchild) : -1;
      _exit(::write(pipefd[1], &report, sizeof report) == sizeof report ? 0 : 1);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(absolutePath.c_str(), argv.data(), environ);
    int report = -1;
    if (::write(pipefd[1], &report, sizeof report) < 0) _exit(127);
    _exit(127);
  }
  ::close(pipefd[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int reports[2] = {-1, 0};
  size_t got = 0;
  for (;;) {
    ssize_t n = ::read(pipefd[0], reinterpret_cast<char*>(reports) + got, sizeof reports - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(pipefd[0]);
  // One report: the grandchild's id, and the exec went through (the pipe
  // closed on it). Two: the exec failed.
  if (got != sizeof(int) || reports[0] <= 0) return std::nullopt;
  return Pid(reports[0]);
}

int waitProgram(Pid pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

void terminateProgram(Pid pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  waitProgram(pid);
}

bool processAlive(Pid pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<std::string> processProgramPath(Pid pid) {
  if (pid <= 0) return std::nullopt;
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buf, size_t(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

std::optional<std::string> processProgramName(Pid pid) {
  auto path = processProgramPath(pid);
  if (!path) return std::nullopt;
  size_t slash = path->rfind('/');
  return slash == std::string::npos ? *path : path->substr(slash + 1);
}

Pid currentProcessId() { return Pid(::getpid()); }

bool redirectStdoutToFile(const std::string& path, std::string* why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    if (why) *why = path + ": " + std::strerror(errno);
    return false;
  }
  // dup2 gives descriptor 1 without close-on-exec, so children inherit it.
  int r;
  do {
    r = ::dup2(fd, 1);
  } while (r < 0 && errno == EINTR);
  int e = errno;
  if (fd != 1) ::close(fd);
  if (r < 0) {
    if (why) *why = path + ": " + std::strerror(e);
    return false;
  }
  return true;
}

void setThreadName(const std::string& name) {
  std::string n = name.substr(0, 15);
  pthread_setname_np(pthread_self(), n.c_str());
}

}  // namespace platform
