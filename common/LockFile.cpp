#include "common/LockFile.h"

#include <atomic>

#include "platform/Files.h"
#include "platform/Process.h"

namespace common {

namespace {

std::atomic<unsigned> g_tmpCounter{0};

std::string spoken(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

LockFile::LockFile(std::string path) : path_(std::move(path)) {}

LockFile::~LockFile() { unlock(); }

std::optional<int> LockFile::parseOwner(const std::string& content) {
  std::string s = content;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (s.empty() || s.size() > 9) return std::nullopt;
  int pid = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

std::optional<int> LockFile::ownerOf(const std::string& path) {
  auto content = platform::readFile(path);
  if (!content) return std::nullopt;
  return parseOwner(*content);
}

std::string LockFile::privateName(const std::string& path, int pid, unsigned serial) {
  return path + ".tmp" + std::to_string(pid) + "." + std::to_string(serial);
}

bool LockFile::isHeld(const std::string& path) {
  platform::FileHandle theirs = platform::FileHandle::openRead(path);
  return theirs.valid() && !theirs.tryLockExclusive();
}

bool LockFile::removeStale(const std::string& path) {
  platform::FileHandle theirs = platform::FileHandle::openRead(path);
  if (!theirs.valid() || !theirs.tryLockExclusive()) return false;
  // Nobody holds it, and while we hold its advisory lock nobody can take
  // it over; only a file still standing under the name is deleted.
  return theirs.sameFileAs(path) && platform::deleteFile(path);
}

LockFile::Result LockFile::lock() {
  if (owned_) return Result::Locked;
  int self = platform::currentProcessId();
  // The lock appears with its content complete: a private file is made,
  // locked and filled first, then given the lock's name.
  std::string tmp = privateName(path_, self, ++g_tmpCounter);
  platform::FileHandle mine = platform::FileHandle::createNew(tmp, platform::kPrivateFileMode);
  if (!mine.valid()) {
    error_ = mine.error();
    return Result::Failed;
  }
  if (!mine.tryLockExclusive() || !mine.writeAll(std::to_string(self) + "\n")) {
    error_ = platform::lastError();
    platform::deleteFile(tmp);
    return Result::Failed;
  }
  if (platform::linkFile(tmp, path_)) {
    platform::deleteFile(tmp);
    held_ = std::move(mine);
    owned_ = true;
    return Result::Locked;
  }
  if (!platform::fileExists(path_)) {
    // Not a lock that exists: the link itself cannot be made here.
    error_ = platform::lastError();
    platform::deleteFile(tmp);
    return Result::Failed;
  }

  // Someone's lock file stands. It is stale when nobody holds its advisory
  // lock. Holding that lock while the file is replaced keeps a second
  // contender from replacing it (or ours) at the same time.
  Result result = Result::Busy;
  platform::FileHandle theirs = platform::FileHandle::openRead(path_);
  if (theirs.valid() && theirs.tryLockExclusive() && theirs.sameFileAs(path_)) {
    auto content = theirs.readAll();
    auto owner = content ? parseOwner(*content) : std::nullopt;
    if (platform::renameFile(tmp, path_)) {
      held_ = std::move(mine);
      owned_ = true;
      staleOwner_ = owner;
      return Result::TookOver;
    }
    error_ = platform::lastError();
    result = Result::Failed;
  }
  platform::deleteFile(tmp);
  return result;
}

bool LockFile::tryLock() {
  Result r = lock();
  return r == Result::Locked || r == Result::TookOver;
}

LockFile::Result LockFile::waitLock(const WaitLimits& limits, const Sleep& sleep, const EachBusy& eachBusy) {
  giveUp_.clear();
  const auto step = limits.step.count() > 0 ? limits.step : std::chrono::milliseconds(1);
  std::chrono::milliseconds busyFor{0}, failingFor{0};
  for (;;) {
    Result r = lock();
    if (r == Result::Locked || r == Result::TookOver) return r;
    if (r == Result::Busy) {
      failingFor = std::chrono::milliseconds(0);
      if (eachBusy) eachBusy();
      if (busyFor >= limits.busy) {
        auto owner = ownerOf(path_);
        giveUp_ = path_ + " is still held" +
                  (owner ? " by process " + std::to_string(*owner) : std::string()) + " after " +
                  spoken(limits.busy) + "; giving up";
        return r;
      }
    } else if (failingFor >= limits.failing) {
      giveUp_ = "cannot create " + path_ + " (" + error_ + "); giving up after " + spoken(limits.failing);
      return r;
    }
    if (!sleep(step)) {
      giveUp_ = "the wait for " + path_ + " was stopped";
      return r;
    }
    busyFor += step;
    if (r == Result::Failed) failingFor += step;
  }
}

bool LockFile::unlock() {
  if (!owned_) return false;
  owned_ = false;
  bool deleted = false;
  if (held_.sameFileAs(path_)) deleted = platform::deleteFile(path_);
  held_.close();
  return deleted;
}

}  // namespace common
