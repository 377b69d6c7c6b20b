// FileLock.h - a writer's lock on a companion file ("Quelvane.cfg.lock"),
// for files that several programs replace atomically.
//
// The lock is an advisory exclusive lock on the companion file, taken with a
// wait and dropped when the object goes (or when the process ends, however it
// ends). The companion file itself stays; its existence means nothing.
//
//   platform::FileLock lock("filter.cfg.lock");
//   if (lock.held()) { ... re-read, change, write atomically ... }
#ifndef PLATFORM_FILELOCK_H
#define PLATFORM_FILELOCK_H

#include <string>

namespace platform {

class FileLock {
 public:
  // FileLock opens (creating it with mode 0600 when missing) and locks path,
  // waiting for another holder to let go.
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // held: the lock was taken (false when the file could not be opened).
  bool held() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform

#endif  // PLATFORM_FILELOCK_H
