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

// makeOwnFolder makes dir (mode 0700) when missing and checks that it is a
// folder itself (not a link), of this user, closed to others (an own folder
// that others may open is narrowed). Every refusal is said.
void makeOwnFolder(const std::string& dir) {
  if (::mkdir(dir.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) refuse(errno, dir, std::strerror(errno));
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) refuse(errno, dir, std::strerror(errno));
  if (S_ISLNK(st.st_mode)) refuse(ENOTDIR, dir, "it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) refuse(ENOTDIR, dir, "it is not a folder");
  if (st.st_uid != ::getuid())
    refuse(EPERM, dir, "it belongs to user id " + std::to_string(st.st_uid) + ", not to " + std::to_string(::getuid()));
  if ((st.st_mode & 077) != 0) {
    if (::chmod(dir.c_str(), kPrivateFolderMode) != 0)
      refuse(errno, dir, std::string("it is open to other users and cannot be closed: ") + std::strerror(errno));
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 0777));
    std::fprintf(stderr, "Quelvane: the runtime folder %s was open to other users (mode %s); it is closed now\n",
                 dir.c_str(), mode);
  }
}

}  // namespace

std::string runtimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir;
  if (xdg && *xdg) {
    dir = std::string(xdg) + "/quelvane";
  } else {
    // Without a session runtime folder: a folder in the user's home, which
    // no other user can make first (a shared folder such as /tmp could).
    std::string home = homeFolder();
    if (home.empty()) refuse(ENOENT, "(none)", "neither XDG_RUNTIME_DIR nor a home folder is known");
    std::string cache = home + "/.cache";
    if (::mkdir(cache.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) refuse(errno, cache, std::strerror(errno));
    dir = cache + "/quelvane-runtime";
  }
  makeOwnFolder(dir);
  return dir;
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
