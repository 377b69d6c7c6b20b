/*
 * Wraps one POSIX file descriptor in a move-only owner that closes it on destruction or on
 * close(), and adds free helpers for linking, truncating and appending by path. Each opener
 * (createNew, openAppend, openRead, openRegular, openRegularFollowing) calls open with O_CLOEXEC
 * and, on failure, keeps the strerror text in error_ for error(). The read, write, lock, size,
 * sync and compare methods return false or nullopt once fd_ is -1. openRegular and
 * openRegularFollowing share openRegularWith, which opens without blocking and keeps the
 * descriptor only after fstat shows a regular file.
 */
#include "platform/FileHandle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
// Loops because write may take only part of the data; an EINTR before anything is written is
// retried rather than treated as failure.
bool writeFd(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += size_t(n);
  }
  return true;
}
}  // namespace

// Reads errno at the moment of the call, so it must run before any other system call can overwrite
// it.
std::string lastError() { return std::strerror(errno); }

FileHandle::~FileHandle() { close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_), error_(std::move(other.error_)) {
  // Leaving -1 in the source keeps its destructor from closing the descriptor that now belongs to
  // this handle.
  other.fd_ = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this check, close() would set fd_ to -1 and the copy from other would then keep that
  // -1, losing the descriptor.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    error_ = std::move(other.error_);
    other.fd_ = -1;
  }
  return *this;
}

FileHandle FileHandle::createNew(const std::string& path, unsigned mode) {
  // O_EXCL makes open fail with EEXIST when anything, a symbolic link included, already stands at
  // path.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  FileHandle h(fd);
  if (fd < 0) h.error_ = lastError();
  return h;
}

FileHandle FileHandle::openAppend(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, mode);
  FileHandle h(fd);
  if (fd < 0) h.error_ = lastError();
  return h;
}

FileHandle FileHandle::openRead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FileHandle h(fd);
  if (fd < 0) h.error_ = lastError();
  return h;
}

namespace {
// openRegularWith opens path without waiting on a FIFO, socket or device and
// keeps the descriptor only when it is a regular file.
int openRegularWith(const std::string& path, int extraFlags, std::string& error) {
  // O_NONBLOCK lets open return at once on a FIFO that has no writer, rather than waiting for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | extraFlags);
  if (fd < 0) {
    error = lastError();
    return -1;
  }
  struct stat st;
  // fstat on the descriptor checks the object actually opened, not whatever the path names a
  // moment later.
  if (::fstat(fd, &st) != 0) {
    error = lastError();
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    error = "not a regular file";
    return -1;
  }
  // Reads of a regular file never wait; the flag is dropped all the same.
  int flags = ::fcntl(fd, F_GETFL);
  // Clearing O_NONBLOCK restores ordinary blocking semantics for the handle's later calls.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}
}  // namespace

FileHandle FileHandle::openRegular(const std::string& path) {
  std::string error;
  // O_NOFOLLOW makes open fail (ELOOP) when the last component of path is a symbolic link.
  FileHandle h(openRegularWith(path, O_NOFOLLOW, error));
  h.error_ = error;
  return h;
}

FileHandle FileHandle::openRegularFollowing(const std::string& path) {
  std::string error;
  FileHandle h(openRegularWith(path, 0, error));
  h.error_ = error;
  return h;
}

std::optional<size_t> FileHandle::readSome(char* buffer, size_t size) {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    // A result of 0 means end of file.
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return std::nullopt;
  }
}

bool FileHandle::tryLockExclusive() {
  if (fd_ < 0) return false;
  for (;;) {
    // LOCK_NB makes flock fail with EWOULDBLOCK rather than wait when another open file
    // description holds the lock.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool FileHandle::writeAll(std::string_view data) { return fd_ >= 0 && writeFd(fd_, data); }

std::optional<std::string> FileHandle::readAll() {
  if (fd_ < 0) return std::nullopt;
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return data;
    data.append(buf, size_t(n));
  }
}

std::optional<int64_t> FileHandle::size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
  return int64_t(st.st_size);
}

bool FileHandle::sync() { return fd_ >= 0 && ::fsync(fd_) == 0; }

bool FileHandle::sameFileAs(const std::string& path) const {
  struct stat mine, there;
  // stat follows links at path, so a link that points at this file counts as the same file.
  if (fd_ < 0 || ::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &there) != 0) return false;
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

void FileHandle::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool linkFile(const std::string& existing, const std::string& newPath) {
  return ::link(existing.c_str(), newPath.c_str()) == 0;
}

bool truncateFile(const std::string& path, int64_t size) { return ::truncate(path.c_str(), off_t(size)) == 0; }

bool appendToFile(const std::string& path, std::string_view data, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = writeFd(fd, data);
  int saved = errno;
  // errno is saved and restored around close, so close cannot replace the errno that writeFd left.
  if (::close(fd) != 0) ok = false;
  errno = saved;
  return ok;
}

}  // namespace platform
