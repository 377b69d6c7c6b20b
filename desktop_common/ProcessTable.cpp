/*
 * Finds running processes of the current user by program name, optionally only those whose program
 * lies in one folder, by scanning /proc; it also ends one process with SIGTERM and then SIGKILL.
 * In findProcesses, a numeric /proc entry must belong to this user, match the name, sit in the
 * folder and not be a zombie. closeOrKill holds a pidfd across both signals, so they reach the
 * same process even if its number is reused.
 */
#include "desktop_common/ProcessTable.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/Cp1252.h"
#include "common/ProgramNames.h"
#include "platform/Files.h"

namespace desktop {
namespace {

std::string baseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// isZombie: the state letter after the command's closing ")" of /proc/PID/stat.
bool isZombieOrGone(platform::Pid pid) {
  // The command name in parentheses may itself contain ')', hence rfind; a space follows it, then
  // the state letter. An unreadable file counts as a process that has gone.
  auto stat = platform::readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

bool ownedByMe(platform::Pid pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  return st.st_uid == ::getuid();
}

// Matches ignoring case, through the programFile mapping, or by dropping a trailing '.exe' from
// wanted: 'Mail.exe' matches 'mail'.
bool sameName(std::string_view exe, std::string_view wanted) {
  if (common::equalsNoCase(exe, wanted)) return true;
  if (auto file = common::programFile(wanted); file && common::equalsNoCase(exe, *file)) return true;
  // "name.exe" asked for: the Linux program drops the ".exe".
  constexpr std::string_view kExe = ".exe";
  if (wanted.size() > kExe.size() && common::equalsNoCase(wanted.substr(wanted.size() - kExe.size()), kExe))
    return common::equalsNoCase(exe, wanted.substr(0, wanted.size() - kExe.size()));
  return false;
}

// Process descriptors through the system calls themselves: the C library's
// declarations of Debian 12 lack C linkage for C++.
int pidfdOpen(platform::Pid pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int fd, int sig) { return int(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// Returns poll's result: above 0 once the pidfd reports that the process ended, 0 on timeout.
// EINTR restarts the poll with the time still left.
int waitReadable(int fd, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left < 0) left = 0;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

std::optional<std::string> executableName(platform::Pid pid) {
  if (auto name = platform::processProgramName(pid)) return name;
  auto cmdline = platform::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  if (!cmdline || cmdline->empty()) return std::nullopt;
  // Fallback: the first NUL-terminated argument in cmdline, cut to its base name.
  return baseName(std::string_view(cmdline->c_str()));
}

std::vector<platform::Pid> findProcesses(std::string_view name, const std::string& folder) {
  std::vector<platform::Pid> found;
  std::string realFolder;
  // The folder is resolved with realpath so it can be compared with the directory of the program
  // path; a folder that cannot be resolved matches nothing.
  if (!folder.empty()) {
    char* r = ::realpath(folder.c_str(), nullptr);
    if (!r) return found;
    realFolder = r;
    std::free(r);
  }
  DIR* d = ::opendir("/proc");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips non-numeric entries such as 'self'.
    if (pid <= 0 || *end != '\0') continue;
    if (!ownedByMe(platform::Pid(pid))) continue;
    auto exe = executableName(platform::Pid(pid));
    if (!exe || !sameName(*exe, name)) continue;
    if (!realFolder.empty()) {
      auto path = platform::processProgramPath(platform::Pid(pid));
      if (!path || path->substr(0, path->find_last_of('/')) != realFolder) continue;
    }
    if (isZombieOrGone(platform::Pid(pid))) continue;
    found.push_back(platform::Pid(pid));
  }
  ::closedir(d);
  // Sorted so that the result does not depend on readdir's order.
  std::sort(found.begin(), found.end());
  return found;
}

// Sends SIGTERM and waits up to timeoutMs for the process to end, then sends SIGKILL and waits up
// to 5 s more. ESRCH at the open or at the first signal means the process had already gone. Killed
// is returned even if that last wait times out.
CloseResult closeOrKill(platform::Pid pid, int timeoutMs) {
  int fd = pidfdOpen(pid);
  if (fd < 0) return errno == ESRCH ? CloseResult::Gone : CloseResult::Failed;
  CloseResult result = CloseResult::Failed;
  if (pidfdSignal(fd, SIGTERM) != 0) {
    result = errno == ESRCH ? CloseResult::Gone : CloseResult::Failed;
  } else if (waitReadable(fd, timeoutMs) > 0) {
    result = CloseResult::Ended;
  } else if (pidfdSignal(fd, SIGKILL) == 0 || errno == ESRCH) {
    // A killed process goes at once; wait a little for the system to say so.
    waitReadable(fd, 5000);
    result = CloseResult::Killed;
  }
  ::close(fd);
  return result;
}

}  // namespace desktop
