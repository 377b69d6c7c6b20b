// DynamicLibrary.cpp - dlopen/dlsym behind the platform layer.
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace platform {

namespace {
// dlerror's text is per thread in glibc, but keep open+error reading together.
std::mutex& dlMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::optional<DynamicLibrary> DynamicLibrary::open(const std::string& absolutePath, std::string* why,
                                                   bool unloadable) {
  // A path not starting with '/' is refused before any lock is taken or dlopen is called.
  if (absolutePath.empty() || absolutePath[0] != '/') {
    if (why) *why = "not an absolute path: " + absolutePath;
    return std::nullopt;
  }
  std::lock_guard<std::mutex> guard(dlMutex());
  // Unless unloadable, RTLD_NODELETE keeps the library mapped even after dlclose.
  void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL | (unloadable ? 0 : RTLD_NODELETE));
  if (handle == nullptr) {
    // dlerror is read under the same lock as the dlopen that failed.
    const char* err = dlerror();
    if (why) *why = err ? err : ("cannot load " + absolutePath);
    return std::nullopt;
  }
  return DynamicLibrary(handle, absolutePath);
}

void DynamicLibrary::close() {
  if (handle_ == nullptr) return;
  std::lock_guard<std::mutex> guard(dlMutex());
  dlclose(handle_);
  // With the handle null, a second close does nothing and symbol reports the library closed.
  handle_ = nullptr;
}

void* DynamicLibrary::symbol(const std::string& name, std::string* why) const {
  std::lock_guard<std::mutex> guard(dlMutex());
  if (handle_ == nullptr) {
    if (why) *why = "library closed: " + path_;
    return nullptr;
  }
  // Clearing the old error first means the dlerror below belongs to this dlsym alone.
  dlerror();
  void* addr = dlsym(handle_, name.c_str());
  if (addr == nullptr) {
    const char* err = dlerror();
    if (why) *why = err ? err : ("no export " + name + " in " + path_);
  }
  return addr;
}

bool keepLoaded(const void* address) {
  Dl_info info{};
  // dladdr gives the file of the loaded object holding address; without one, nothing can be
  // pinned.
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  std::lock_guard<std::mutex> guard(dlMutex());
  // No new load: only the flag of the one already there changes.
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace platform
