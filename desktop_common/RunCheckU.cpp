/*
 * Lets only a set number of instances of one executable run at once. The lock file .mtx is held
 * exclusively while an instance checks in or out. The 8-byte block file .blk records the handle of
 * the last instance that got in and the count of instances, and every admitted instance keeps a
 * shared lock on it. AlreadyRunning sets name_ and folder_, so ReadBlock and ListenForRaise give
 * nothing before it runs. An instance that is turned away asks the recorded instance to raise
 * itself through a local socket. The free functions at the end all go through one static guard for
 * the process's own executable.
 */
#include "desktop_common/RunCheckU.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/Files.h"
#include "platform/Process.h"

namespace desktop_common {

namespace {

// Headroom is kept below this file-name limit for the suffixes.
constexpr size_t kMaxFileName = 255;

// Little-endian: 0x01020304 is stored as 04 03 02 01.
void putLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t getLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Block layout at offset 0: the handle, then the count, 4 bytes each.
bool writeBlock(platform::SharedLockFile& f, const RunCheck::Block& b) {
  unsigned char bytes[8];
  putLe32(bytes, b.handle);
  putLe32(bytes + 4, static_cast<uint32_t>(b.count));
  return f.writeAt(0, bytes, sizeof bytes);
}

std::optional<RunCheck::Block> readBlock(platform::SharedLockFile& f) {
  unsigned char bytes[8];
  if (!f.readAt(0, bytes, sizeof bytes)) return std::nullopt;
  // The count comes back as a signed int32.
  return RunCheck::Block{getLe32(bytes), static_cast<int32_t>(getLe32(bytes + 4))};
}

// errno is read when this runs, so it must come right after the failing call.
[[noreturn]] void raiseLastError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// The handle is the process ID.
WindowHandle OwnWindowHandle() { return static_cast<WindowHandle>(platform::currentProcessId()); }

// Every slash and backslash is dropped: /opt/q/bin becomes optqbin.
std::string BlockNameFromPath(std::string_view exePath) {
  std::string name;
  for (char c : exePath)
    if (c != '\\' && c != '/') name += c;
  return name;
}

bool RaiseEndpoint::TakeRequest(int timeoutMs) {
  // accept is given 0. timeoutMs only bounds the reading of a line of at most 64 bytes.
  auto c = listener_->accept(0);
  if (!c) return false;
  auto line = c->readLine(64, timeoutMs);
  // True only when the line read is raise.
  return line && *line == "raise";
}

RunCheck::RunCheck(std::string exePath) : exePath_(std::move(exePath)) {}

// Finalize keeps track of holding_, so calling it once more here does not decrement the count
// again.
RunCheck::~RunCheck() { Finalize(); }

std::string RunCheck::filePath(const char* suffix) const {
  std::string file = name_;
  // A name too long for one file name keeps its head and gets a hash tail.
  if (file.size() + 8 > kMaxFileName) file = file.substr(0, kMaxFileName - 32) + "-" + platform::pathHash(name_);
  return folder_ + "/" + file + suffix;
}

std::string RunCheck::RaiseEndpointPath(WindowHandle handle) const {
  // Socket paths are short (108 bytes), so the endpoint is named by a hash.
  return folder_ + "/raise-" + platform::pathHash(name_) + "-" + std::to_string(handle) + ".sock";
}

void RunCheck::RemoveStaleRaiseEndpoints() const {
  // An instance that was killed left its endpoint behind; one that answers
  // belongs to a live instance and stays.
  std::string head = "raise-" + platform::pathHash(name_) + "-";
  // When the folder cannot be listed, no endpoints are removed.
  auto names = platform::listDirectory(folder_);
  if (!names) return;
  for (const auto& n : *names)
    if (n.starts_with(head) && n.ends_with(".sock")) platform::removeStaleSocket(folder_ + "/" + n);
}

bool RunCheck::AlreadyRunning(WindowHandle handle, int maxInstances) {
  name_ = BlockNameFromPath(exePath_);
  folder_ = platform::runtimeFolder();

  platform::SharedLockFile mtx;
  // The exclusive .mtx lock keeps instances from checking the count at the same time.
  if (!mtx.open(filePath(".mtx")) || !mtx.lockExclusive()) raiseLastError(filePath(".mtx"));
  if (!block_.open(filePath(".blk"))) {
    // The block is there but cannot be opened: this instance is turned away.
    if (errno != EACCES && errno != EPERM) raiseLastError(filePath(".blk"));
    // Cleared so that Finalize does not decrement a count this instance never added to.
    counted_ = false;
    return true;
  }

  // An exclusive lock is only granted when no instance holds a shared one. The stored count is
  // then stale and starts again at 1.
  if (block_.tryLockExclusive()) {
    // Nobody holds the block: every earlier instance has ended.
    if (!writeBlock(block_, Block{handle, 1}) || !block_.lockShared()) raiseLastError(filePath(".blk"));
    holding_ = true;
    RemoveStaleRaiseEndpoints();
    return false;
  }
  // EWOULDBLOCK means live instances hold shared locks. Any other errno is an error.
  if (errno != EWOULDBLOCK) raiseLastError(filePath(".blk"));

  auto b = readBlock(block_);
  if (!b) raiseLastError(filePath(".blk"));
  if (b->count < maxInstances) {
    // The count goes up by one, and the block now names this instance.
    if (!writeBlock(block_, Block{handle, b->count + 1}) || !block_.lockShared()) raiseLastError(filePath(".blk"));
    holding_ = true;
    RemoveStaleRaiseEndpoints();
    return false;
  }

  counted_ = false;
  // Both files are closed before the connect, which may wait up to 1000 ms.
  block_.close();
  mtx.close();
  // The instance named in the block is the last one that got in.
  if (auto c = platform::LocalConnection::connect(RaiseEndpointPath(b->handle), 1000)) c->writeAll("raise\n", 1000);
  return true;
}

void RunCheck::Finalize() {
  // The decrement takes the .mtx lock, as the check-in did, so counts are not lost.
  if (holding_ && counted_) {
    platform::SharedLockFile mtx;
    if (mtx.open(filePath(".mtx")) && mtx.lockExclusive()) {
      if (auto b = readBlock(block_)) {
        b->count -= 1;
        writeBlock(block_, *b);
      }
    }
    block_.close();
  }
  // Runs on every path. With holding_ cleared, a later call does nothing more.
  block_.close();
  holding_ = false;
}

std::optional<RunCheck::Block> RunCheck::ReadBlock() const {
  // No folder_ means AlreadyRunning has not run yet.
  if (folder_.empty()) return std::nullopt;
  platform::SharedLockFile f;
  if (!f.open(filePath(".blk"))) return std::nullopt;
  return readBlock(f);
}

std::unique_ptr<RaiseEndpoint> RunCheck::ListenForRaise(WindowHandle handle) const {
  if (folder_.empty()) return nullptr;
  std::string err;
  // The error text from listen is not used; a failure returns nullptr.
  auto l = platform::LocalListener::listen(RaiseEndpointPath(handle), err);
  if (!l) return nullptr;
  return std::make_unique<RaiseEndpoint>(std::move(l));
}

namespace {

RunCheck& processGuard() {
  // Built on first use; its destructor runs Finalize at exit.
  static RunCheck guard(platform::ownExecutablePath());
  return guard;
}

}  // namespace

bool AlreadyRunning(WindowHandle handle, int maxInstances) { return processGuard().AlreadyRunning(handle, maxInstances); }

void FinalizeRunCheck() { processGuard().Finalize(); }

// Listens on the endpoint named by this process's handle, the one other instances connect to.
std::unique_ptr<RaiseEndpoint> ListenForRaise() { return processGuard().ListenForRaise(OwnWindowHandle()); }

}  // namespace desktop_common
