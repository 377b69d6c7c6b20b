#include "platform/RuntimeFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "platform/Files.h"

namespace platform {

namespace {

[[noreturn]] void fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// refuse says on standard error why the folder cannot serve, then fails:
// without it the programs would run on without their endpoints, and nobody
// would learn why.
[[noreturn]] void refuse(int err, const std::string& dir, const std::string& why) {
  std::fprintf(stderr, "Quelvane: the runtime folder %s cannot be used: %s\n", dir.c_str(), why.c_str());
  std::fflush(stderr);
  fail(err, dir + ": " + why);
}

// homeFolder: $HOME, else the home folder of the user's account; "" when
// neither is known.
std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return "";
}

// sayOnce writes a line on standard error once per process: the folder is
// looked up again whenever an endpoint is made anew.
void sayOnce(const std::string& line) {
  static std::mutex m;
  static std::set<std::string> said;
  std::lock_guard<std::mutex> g(m);
  if (!said.insert(line).second) return;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// A candidate that cannot serve: why, for the line and the error.
struct Refusal {
  int err = ENOENT;
  std::string dir, why;
};

// safeParent: true when no other user can rename or remove what this user
// makes in the folder open at fd: it belongs to this user or to root, and
// others cannot write it unless it is sticky.
bool safeParent(int fd, std::string& why) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (st.st_uid != ::getuid() && st.st_uid != 0) {
    why = "the folder it is in belongs to user id " + std::to_string(st.st_uid);
    return false;
  }
  if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
    why = "other users may rename what is in the folder it is in";
    return false;
  }
  return true;
}

// openOwnFolder makes parent/name (mode 0700) when missing and opens it
// without following a link; the folder open at the descriptor must be a
// folder of this user, closed to others (an own folder that others may
// open is narrowed). What it finds is what is used from then on: the
// descriptor, never the name again. -1 with refusal set when it cannot serve.
int openOwnFolder(const std::string& parent, const std::string& name, Refusal& refusal) {
  std::string dir = parent + "/" + name;
  auto refuse = [&](int err, std::string why) {
    refusal = Refusal{err, dir, std::move(why)};
    return -1;
  };
  int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0) return refuse(errno, std::strerror(errno));
  std::string why;
  bool parentSafe = safeParent(pfd, why);
  if (parentSafe && ::mkdirat(pfd, name.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    parentSafe = false;
    why = std::strerror(errno);
  }
  int fd = parentSafe ? ::openat(pfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  int openErr = errno;
  struct stat lst;
  bool isLink = fd < 0 && ::fstatat(pfd, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
  ::close(pfd);
  if (!parentSafe) return refuse(EPERM, why);
  if (fd < 0) {
    if (openErr == ELOOP || isLink) return refuse(ENOTDIR, "it is a symbolic link");
    if (openErr == ENOTDIR) return refuse(ENOTDIR, "it is not a folder");
    return refuse(openErr, std::strerror(openErr));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return refuse(ENOTDIR, "it is not a folder");
  }
  if (st.st_uid != ::getuid()) {
    ::close(fd);
    return refuse(EPERM,
                  "it belongs to user id " + std::to_string(st.st_uid) + ", not to " + std::to_string(::getuid()));
  }
  if ((st.st_mode & 077) != 0) {
    if (::fchmod(fd, kPrivateFolderMode) != 0) {
      int e = errno;
      ::close(fd);
      return refuse(e, std::string("it is open to other users and cannot be closed: ") + std::strerror(e));
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 0777));
    std::fprintf(stderr, "Quelvane: the runtime folder %s was open to other users (mode %s); it is closed now\n",
                 dir.c_str(), mode);
  }
  return fd;
}

// The folders found so far: their descriptors stay open for the life of
// the process, so that every path given out keeps naming its folder.
struct Found {
  int fd;
  dev_t dev;
  ino_t ino;
};
std::mutex foundMutex;
std::vector<Found> found;

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// keep gives the path of the folder open at fd, reusing the descriptor of
// the same folder found before.
std::string keep(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  std::lock_guard<std::mutex> g(foundMutex);
  for (const auto& f : found) {
    if (f.dev == st.st_dev && f.ino == st.st_ino) {
      ::close(fd);
      return descriptorPath(f.fd);
    }
  }
  found.push_back(Found{fd, st.st_dev, st.st_ino});
  return descriptorPath(fd);
}

}  // namespace

std::string runtimeFolder() {
  // The session's runtime folder, else folders in the user's home, which
  // no other user can make first (a shared folder such as /tmp could): the
  // first that serves is used. Every program tries them in the same order,
  // so all find the same one.
  std::vector<std::pair<std::string, std::string>> candidates;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) candidates.emplace_back(xdg, "quelvane");
  std::string home = homeFolder();
  std::string cache;
  if (!home.empty()) {
    cache = home + "/.cache";
    candidates.emplace_back(cache, "quelvane-runtime");
    candidates.emplace_back(home, ".quelvane-runtime");
  }
  if (candidates.empty()) refuse(ENOENT, "(none)", "neither XDG_RUNTIME_DIR nor a home folder is known");
  Refusal last;
  for (const auto& [parent, name] : candidates) {
    // ~/.cache is made only when the folders before it could not serve.
    if (parent == cache && ::mkdir(cache.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
      sayOnce("Quelvane: the runtime folder " + cache + " cannot be used: " + std::strerror(errno));
    int fd = openOwnFolder(parent, name, last);
    if (fd >= 0) return keep(fd);
    sayOnce("Quelvane: the runtime folder " + last.dir + " cannot be used: " + last.why);
  }
  fail(last.err, last.dir + ": " + last.why);
}

std::string pathHash(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string ownExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

SharedLockFile::~SharedLockFile() { close(); }

bool SharedLockFile::open(const std::string& path) {
  close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  return fd_ >= 0;
}

static bool flockRetry(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool SharedLockFile::lockExclusive() { return fd_ >= 0 && flockRetry(fd_, LOCK_EX); }
bool SharedLockFile::lockShared() { return fd_ >= 0 && flockRetry(fd_, LOCK_SH); }
bool SharedLockFile::tryLockExclusive() { return fd_ >= 0 && flockRetry(fd_, LOCK_EX | LOCK_NB); }
bool SharedLockFile::unlock() { return fd_ >= 0 && flockRetry(fd_, LOCK_UN); }

bool SharedLockFile::readAt(int64_t offset, void* buf, size_t n) {
  if (fd_ < 0) return false;
  std::memset(buf, 0, n);
  ssize_t got = ::pread(fd_, buf, n, offset);
  return got >= 0;
}

bool SharedLockFile::writeAt(int64_t offset, const void* buf, size_t n) {
  if (fd_ < 0) return false;
  ssize_t put = ::pwrite(fd_, buf, n, offset);
  return put == static_cast<ssize_t>(n);
}

void SharedLockFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
