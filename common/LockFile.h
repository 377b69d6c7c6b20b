// LockFile.h - the lock file that keeps the writers of a shared file apart
// ("mailrec.lock" for the message table), used by the engine and the
// retrain tool alike.
//
// The lock is the file's existence. A writer creates it exclusively, with its
// process id inside, and holds it open under an advisory lock for as long as
// it owns it; it deletes only a lock it owns. A lock whose owner has ended
// (nobody holds the file open and its process id is not a live process) is
// stale and is taken over in one atomic step. A lock file without a process
// id was not made by this protocol and is left alone.
//
//   common::LockFile lock("mailrec.lock");
//   while (!lock.tryLock()) wait();
//   ... change the table ...
//   lock.unlock();                       // also done by the destructor
#ifndef COMMON_LOCKFILE_H
#define COMMON_LOCKFILE_H

#include <optional>
#include <string>

#include "platform/FileHandle.h"

namespace common {

class LockFile {
 public:
  enum class Result {
    Locked,    // the lock was free and is now ours
    TookOver,  // the lock was stale (see staleOwner) and is now ours
    Busy,      // a live owner holds it
    Failed,    // the lock could not be made (folder not writable ...)
  };

  explicit LockFile(std::string path);
  // The destructor gives back a lock that this object owns.
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // lock makes one attempt to take the lock, without waiting.
  Result lock();
  // tryLock: lock() gave Locked or TookOver (or the lock is ours already).
  bool tryLock();
  // unlock deletes the lock file when this object owns it and the file is
  // still the one it made; true when the file was deleted.
  bool unlock();
  bool owned() const noexcept { return owned_; }
  // staleOwner: the process id of the dead owner whose lock the last
  // TookOver replaced.
  std::optional<int> staleOwner() const noexcept { return staleOwner_; }
  // error: the system's text for the last Failed.
  const std::string& error() const noexcept { return error_; }
  const std::string& path() const noexcept { return path_; }

  // ownerOf reads the process id that a lock file holds, if any.
  static std::optional<int> ownerOf(const std::string& path);
  // parseOwner reads a process id (decimal digits, an optional line end).
  static std::optional<int> parseOwner(const std::string& content);

 private:
  std::string path_;
  platform::FileHandle held_;
  bool owned_ = false;
  std::optional<int> staleOwner_;
  std::string error_;
};

}  // namespace common

#endif  // COMMON_LOCKFILE_H
