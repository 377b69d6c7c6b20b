/*
 * Keeps the process-wide write-fault and free-space hooks behind one mutex. Each reader copies its
 * hook under the lock and calls the copy after releasing it. replaceFile asks for the injected
 * fault first and calls platform::writeFileAtomic only when there is none.
 */
#include "email/rt/DiskWrite.h"

#include <cstring>
#include <mutex>

#include "platform/FileHandle.h"
#include "platform/Files.h"

namespace email::rt {

namespace {
std::mutex g_faultMutex;
WriteFault g_fault;
FreeSpace g_space;
}  // namespace

void setFreeSpace(FreeSpace space) {
  std::lock_guard<std::mutex> g(g_faultMutex);
  g_space = std::move(space);
}

std::optional<int64_t> availableBytes(const std::string& folder) {
  FreeSpace space;
  {
    std::lock_guard<std::mutex> g(g_faultMutex);
    space = g_space;
  }
  // With no FreeSpace installed, the platform reports the real free space.
  return space ? space(folder) : platform::availableBytes(folder);
}

void setWriteFault(WriteFault fault) {
  std::lock_guard<std::mutex> g(g_faultMutex);
  g_fault = std::move(fault);
}

std::string injectedWriteError(const std::string& path) {
  WriteFault fault;
  {
    std::lock_guard<std::mutex> g(g_faultMutex);
    fault = g_fault;
  }
  // A fault that returns ENOSPC gives "No space left on device". A fault that returns 0 gives "".
  int error = fault ? fault(path) : 0;
  return error == 0 ? std::string() : std::string(std::strerror(error));
}

bool replaceFile(const std::string& path, const std::string& data, std::string* why) {
  std::string error = injectedWriteError(path);
  if (error.empty()) {
    if (platform::writeFileAtomic(path, data)) return true;
    // A real failed write takes its reason from the platform.
    error = platform::lastError();
  }
  if (why) *why = error;
  return false;
}

}  // namespace email::rt
