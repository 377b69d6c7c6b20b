#include "platform/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace platform {

namespace {

[[noreturn]] void fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

}  // namespace

std::string runtimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = (xdg && *xdg) ? std::string(xdg) + "/quelvane" : "/tmp/quelvane-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, dir);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) fail(errno, dir);
  if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, dir);
  if (st.st_uid != ::getuid()) fail(EPERM, dir + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) fail(errno, dir);
  return dir;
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
