#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

namespace {

// detached starts a program as startDetached does; with listeners (not
// null), envp is the environment to give it and pidSlot points into it at
// the digits of LISTEN_PID, filled in by the started process itself.
std::optional<Pid> detached(const std::string& absolutePath, const std::vector<std::string>& args,
                            const std::vector<int>* listeners, char** envp, char* pidSlot) {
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
    if (listeners) {
      // Only system calls from here: copies above the target range first,
      // so that no target overwrites a source, then into 3, 4, ... (dup2
      // leaves close-on-exec off there).
      int n = int(listeners->size());
      // The report pipe must not be overwritten either.
      if (pipefd[1] < 3 + n) {
        int up = ::fcntl(pipefd[1], F_DUPFD_CLOEXEC, 3 + n);
        if (up < 0) _exit(127);
        pipefd[1] = up;
      }
      int moved[64];
      for (int i = 0; i < n && i < 64; ++i) moved[i] = ::fcntl((*listeners)[size_t(i)], F_DUPFD_CLOEXEC, 3 + n);
      for (int i = 0; i < n && i < 64; ++i)
        if (moved[i] < 0 || ::dup2(moved[i], 3 + i) < 0) _exit(127);
      unsigned v = unsigned(::getpid());
      char digits[16];
      int k = 0;
      do {
        digits[k++] = char('0' + v % 10);
        v /= 10;
      } while (v && k < 15);
      while (k > 0) *pidSlot++ = digits[--k];
      *pidSlot = '\0';
    }
    ::execve(absolutePath.c_str(), argv.data(), listeners ? envp : environ);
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

bool isListenVariable(const char* entry) {
  for (const char* name : {kListenFdsVar, kListenPidVar, "LISTEN_FDNAMES", kListenSupervisorVar}) {
    size_t n = std::strlen(name);
    if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

}  // namespace

std::optional<Pid> startDetached(const std::string& absolutePath, const std::vector<std::string>& args) {
  return detached(absolutePath, args, nullptr, nullptr, nullptr);
}

std::optional<Pid> startDetachedWithListeners(const std::string& absolutePath, const std::vector<std::string>& args,
                                              const std::vector<int>& listeners) {
  if (listeners.size() > 64) return std::nullopt;
  std::vector<std::string> own;
  for (char** e = environ; e && *e; ++e)
    if (!isListenVariable(*e)) own.emplace_back(*e);
  own.push_back(std::string(kListenFdsVar) + "=" + std::to_string(listeners.size()));
  own.push_back(std::string(kListenSupervisorVar) + "=" + std::to_string(::getpid()));
  // Room for the digits of any process id.
  own.push_back(std::string(kListenPidVar) + "=" + std::string(15, ' '));
  std::vector<char*> envp;
  for (auto& e : own) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* pidSlot = own.back().data() + std::strlen(kListenPidVar) + 1;
  return detached(absolutePath, args, &listeners, envp.data(), pidSlot);
}

InheritedListeners takeInheritedListeners() {
  InheritedListeners r;
  const char* pid = ::getenv(kListenPidVar);
  const char* count = ::getenv(kListenFdsVar);
  const char* supervisor = ::getenv(kListenSupervisorVar);
  bool any = pid || count || supervisor || ::getenv("LISTEN_FDNAMES");
  long n = -1;
  if (count) {
    char* end = nullptr;
    n = std::strtol(count, &end, 10);
    if (!end || *end != '\0' || end == count || n < 0 || n > 64) n = -1;
  }
  if (n >= 0 && pid && std::to_string(::getpid()) == pid) {
    r.named = true;
    if (supervisor) {
      char* end = nullptr;
      long s = std::strtol(supervisor, &end, 10);
      if (end && *end == '\0' && end != supervisor && s > 1 && s < (1L << 30)) r.supervisor = Pid(s);
    }
    for (int fd = 3; fd < 3 + n; ++fd) {
      if (::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) r.fds.push_back(fd);
    }
  } else if (n > 0) {
    // Meant for another process (a program that passed its environment
    // on): not adopted, so closed, so that neither this process nor what
    // it starts keeps a port open. Only what came through exec is closed:
    // descriptors this process opened itself are close-on-exec.
    for (int fd = 3; fd < 3 + n; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) ::close(fd);
    }
  }
  if (any) {
    ::unsetenv(kListenPidVar);
    ::unsetenv(kListenFdsVar);
    ::unsetenv(kListenSupervisorVar);
    ::unsetenv("LISTEN_FDNAMES");
  }
  return r;
}

namespace {

void limit(int resource, uint64_t value, uint64_t hard) {
  if (value == 0) return;
  struct rlimit r {};
  r.rlim_cur = rlim_t(value);
  r.rlim_max = rlim_t(hard);
  ::setrlimit(resource, &r);
}

// reap waits for the child until the deadline; false when it has not ended.
bool reap(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status) {
  for (;;) {
    pid_t r = ::waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;  // not ours to wait for any more
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

BoundedRun runBounded(const std::string& absolutePath, const std::vector<std::string>& args,
                      const ProgramLimits& limits) {
  BoundedRun run;
  std::vector<char*> argv;
  if (!argumentVector(absolutePath, args, argv)) return run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  int empty = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (empty < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.wallMillis);
  // Between fork and exec only system calls: this process may have threads.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);  // a group of its own: what it starts is stopped with it
    limit(RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 1);  // SIGXCPU, then SIGKILL a second later
    limit(RLIMIT_AS, limits.memoryBytes, limits.memoryBytes);
    limit(RLIMIT_STACK, limits.stackBytes, limits.stackBytes);
    struct rlimit none {};
    ::setrlimit(RLIMIT_CORE, &none);  // a crash leaves no core file of outside data
    if (::dup2(empty, 0) < 0 || ::dup2(out[1], 1) < 0) _exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    ::sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(absolutePath.c_str(), argv.data(), environ);
    _exit(127);
  }
  ::close(empty);
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    return run;
  }
  run.end = BoundedRun::End::Exited;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.end = BoundedRun::End::TimedOut;
      break;
    }
    struct pollfd p {out[0], POLLIN, 0};
    int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // the program closed its output
    if (size_t(n) > limits.maxOutput - run.output.size()) {
      run.end = BoundedRun::End::OutputTooLarge;
      break;
    }
    run.output.append(buf, size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  if (run.end != BoundedRun::End::Exited || !reap(pid, deadline, &status)) {
    if (run.end == BoundedRun::End::Exited) run.end = BoundedRun::End::TimedOut;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.output.clear();
    return run;
  }
  if (WIFSIGNALED(status)) {
    run.end = BoundedRun::End::Signalled;
    run.code = WTERMSIG(status);
  } else {
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

std::string describe(const BoundedRun& run) {
  switch (run.end) {
    case BoundedRun::End::NotStarted:
      return "could not be started";
    case BoundedRun::End::TimedOut:
      return "took too long and was stopped";
    case BoundedRun::End::OutputTooLarge:
      return "wrote more than it may and was stopped";
    case BoundedRun::End::Signalled:
      if (run.code == SIGXCPU) return "used up its processor time and was stopped";
      return "was killed by signal " + std::to_string(run.code) + " (" + ::strsignal(run.code) + ")";
    case BoundedRun::End::Exited:
      break;
  }
  return "ended with status " + std::to_string(run.code);
}

void closeDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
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
