// RuntimeFolder.h - the per-user folder for the desktop programs' locks and
// local sockets, and a lock file that several processes share.
//
// The folder is $XDG_RUNTIME_DIR/quelvane, else ~/.cache/quelvane-runtime,
// else ~/.quelvane-runtime: the first that is a folder of the user's own
// (not a link), mode 0700, in a folder where no other user can rename it.
// It is checked through a descriptor opened without following links, and
// the path given out names that descriptor (/proc/self/fd/N), so a folder
// swapped for another after the check is never used.
//
// A SharedLockFile holds one open file with a flock lock. Locks belong to the
// open file, not to the process: two SharedLockFile objects on one path keep
// each other out even inside one process, and the system drops a lock when
// its holder ends, however it ends.
//
//   std::string dir = platform::runtimeFolder();          // throws std::system_error
//   platform::SharedLockFile mtx;
//   if (mtx.open(dir + "/x.mtx") && mtx.lockExclusive()) { ... mtx.unlock(); }
#ifndef PLATFORM_RUNTIMEFOLDER_H
#define PLATFORM_RUNTIMEFOLDER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// runtimeFolder makes (when missing) and checks the per-user runtime folder
// and gives a path to it that stays with the folder found (see above). An
// own folder open to others is closed (mode 0700). A candidate that cannot
// serve (not a folder, a link, another user's, in a folder others may
// change) is said once on standard error and the next is tried; when none
// serves, std::system_error is thrown.
std::string runtimeFolder();

// pathHash: a 64-bit FNV-1a hash of a text (a path) in 16 hexadecimal
// digits, the same in every program: names in the runtime folder carry it
// where the path itself would be too long (a socket path holds 108 bytes).
std::string pathHash(std::string_view text);

// ownExecutablePath: the full path of the running program file.
std::string ownExecutablePath();

class SharedLockFile {
 public:
  SharedLockFile() = default;
  ~SharedLockFile();
  SharedLockFile(const SharedLockFile&) = delete;
  SharedLockFile& operator=(const SharedLockFile&) = delete;

  // open opens path read/write, creating it (mode 0600) when missing; errno
  // tells why it failed.
  bool open(const std::string& path);
  bool isOpen() const { return fd_ >= 0; }
  // lockExclusive / lockShared wait for the lock; tryLockExclusive does not
  // wait and is false while another open holds any lock on the file.
  bool lockExclusive();
  bool lockShared();
  bool tryLockExclusive();
  bool unlock();
  // readAt / writeAt move exactly n bytes at offset; a short file reads as
  // zero bytes after its end.
  bool readAt(int64_t offset, void* buf, size_t n);
  bool writeAt(int64_t offset, const void* buf, size_t n);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace platform

#endif  // PLATFORM_RUNTIMEFOLDER_H
