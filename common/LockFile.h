// LockFile.h - the lock file that keeps the writers of a shared file apart
// ("mailrec.lock" for the message table), used by the engine and the
// retrain tool alike.
//
// The lock is the file's existence. A writer makes it whole under a private
// name, takes the advisory lock on it, writes its process id into it and
// gives it the lock's name in one step; it holds the file open, and with it
// the advisory lock, for as long as it owns the lock, and it deletes only a
// lock it owns. The system drops the advisory lock when its holder ends,
// however it ends. So a lock file that nobody holds is stale, whatever
// process id it names (ids are reused after a reboot), and the next writer
// takes it over in one atomic step. The process id inside is for people.
//
//   common::LockFile lock("mailrec.lock");
//   common::LockFile::Result r = lock.waitLock({}, [](auto d) { sleep(d); return true; });
//   if (r != Result::Locked && r != Result::TookOver) log(lock.giveUpLine());  // waited long enough
//   ... change the table ...
//   lock.unlock();                       // also done by the destructor
#ifndef COMMON_LOCKFILE_H
#define COMMON_LOCKFILE_H

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/FileHandle.h"

namespace common {

class LockFile {
 public:
  enum class Result {
    Locked,    // the lock was free and is now ours
    TookOver,  // the lock file was stale (nobody held it) and is now ours
    Busy,      // another writer holds it
    Failed,    // the lock could not be made (folder not writable ...); see error()
  };

  // WaitLimits bound waitLock: one attempt every `step`; it gives up once
  // another writer has held the lock for `busy`, or once the lock could not
  // be made at all for `failing` in a row.
  struct WaitLimits {
    std::chrono::milliseconds step{1000};
    std::chrono::milliseconds busy{std::chrono::minutes(31)};
    std::chrono::milliseconds failing{std::chrono::seconds(10)};
  };
  // Sleep waits the given time between attempts; false ends the wait at
  // once (a stop request). Callers pass their own sleeper so that a fake
  // clock can drive the wait in tests.
  using Sleep = std::function<bool(std::chrono::milliseconds)>;
  // EachBusy is called after every attempt that found the lock held.
  using EachBusy = std::function<void()>;

  explicit LockFile(std::string path);
  // The destructor gives back a lock that this object owns.
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // lock makes one attempt to take the lock, without waiting.
  Result lock();
  // tryLock: lock() gave Locked or TookOver (or the lock is ours already).
  bool tryLock();
  // waitLock tries until the lock is ours or a limit of `limits` is reached
  // (then Busy or Failed: giveUpLine() says why, in one line), or sleep
  // gives false (the last attempt's result).
  Result waitLock(const WaitLimits& limits, const Sleep& sleep, const EachBusy& eachBusy = {});
  // giveUpLine: one line naming why the last waitLock did not get the lock.
  const std::string& giveUpLine() const noexcept { return giveUp_; }

  // unlock deletes the lock file when this object owns it and the file is
  // still the one it made; true when the file was deleted.
  bool unlock();
  bool owned() const noexcept { return owned_; }
  // staleOwner: the process id written in the stale lock file that the last
  // TookOver replaced (nullopt when it named none).
  std::optional<int> staleOwner() const noexcept { return staleOwner_; }
  // error: the system's text for the last Failed.
  const std::string& error() const noexcept { return error_; }
  const std::string& path() const noexcept { return path_; }

  // isHeld: some writer holds the lock file at path now.
  static bool isHeld(const std::string& path);
  // removeStale deletes the lock file at path when nobody holds it (under
  // its advisory lock, so no writer can take it meanwhile); true when it
  // was deleted.
  static bool removeStale(const std::string& path);
  // ownerOf reads the process id that a lock file holds, if any.
  static std::optional<int> ownerOf(const std::string& path);
  // parseOwner reads a process id (decimal digits, an optional line end).
  static std::optional<int> parseOwner(const std::string& content);
  // privateName: the private file a writer makes before it becomes the
  // lock: path + ".tmp" + process id + "." + a serial number.
  static std::string privateName(const std::string& path, int pid, unsigned serial);

 private:
  std::string path_;
  platform::FileHandle held_;
  bool owned_ = false;
  std::optional<int> staleOwner_;
  std::string error_;
  std::string giveUp_;
};

}  // namespace common

#endif  // COMMON_LOCKFILE_H
