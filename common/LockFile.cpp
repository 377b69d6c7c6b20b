#include "common/LockFile.h"

#include <atomic>

#include "platform/Files.h"
#include "platform/Process.h"

namespace common {

namespace {
std::atomic<unsigned> g_tmpCounter{0};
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

LockFile::Result LockFile::lock() {
  if (owned_) return Result::Locked;
  int self = platform::currentProcessId();
  // The lock appears with its content complete: a private file is made,
  // locked and filled first, then given the lock's name.
  std::string tmp = path_ + "." + std::to_string(self) + "." + std::to_string(++g_tmpCounter) + ".tmp";
  platform::FileHandle mine = platform::FileHandle::createNew(tmp, 0644);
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

  // Someone's lock stands. It is stale only when nobody holds it open and
  // its process is gone. Holding its advisory lock while it is replaced
  // keeps a second contender from replacing it (or ours) at the same time.
  Result result = Result::Busy;
  platform::FileHandle theirs = platform::FileHandle::openRead(path_);
  if (theirs.valid() && theirs.tryLockExclusive()) {
    auto content = theirs.readAll();
    auto owner = content ? parseOwner(*content) : std::nullopt;
    bool dead = owner && (*owner == self || !platform::processAlive(*owner));
    if (dead && theirs.sameFileAs(path_)) {
      if (platform::renameFile(tmp, path_)) {
        held_ = std::move(mine);
        owned_ = true;
        staleOwner_ = owner;
        return Result::TookOver;
      }
      error_ = platform::lastError();
      result = Result::Failed;
    }
  }
  platform::deleteFile(tmp);
  return result;
}

bool LockFile::tryLock() {
  Result r = lock();
  return r == Result::Locked || r == Result::TookOver;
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
