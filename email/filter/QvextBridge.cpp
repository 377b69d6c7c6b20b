// QvextBridge.cpp - loading qvext and checking its output buffers.
#include "email/filter/QvextBridge.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/DynamicLibrary.h"
#include "platform/Files.h"

namespace email::filter {

namespace {

// One process-wide record: the mutex guards path, loaded and api, while testApi is atomic so that
// api() can read it before taking the lock.
struct BridgeState {
  std::mutex mutex;
  std::string path;
  bool loaded = false;
  QvextApi api;
  std::atomic<const QvextApi*> testApi{nullptr};
};

// A function-local static is built on its first use, and C++ makes that first construction happen
// once even when several threads call in at the same time.
BridgeState& state() {
  static BridgeState s;
  return s;
}

template <typename Fn>
void bindExport(const platform::DynamicLibrary& lib, const char* name, Fn*& slot) {
  std::string why;
  // When the export is missing, the error names it by its prototype from kPrototypes where one is
  // listed (for example "qvext export int MsgDestroy(int) not found: ..."), and by the bare name
  // otherwise.
  void* addr = lib.symbol(name, &why);
  if (addr == nullptr) {
    std::string shape = name;
    for (const QvextPrototype& p : kPrototypes) {
      if (shape == p.name) shape = p.prototype;
    }
    throw BridgeError("qvext export " + shape + " not found: " + why);
  }
  slot = reinterpret_cast<Fn*>(addr);
}

}  // namespace

std::string QvextBridge::defaultLibraryPath() { return platform::executableDirectory() + "/libqvext.so"; }

void QvextBridge::setLibraryPath(std::string absolutePath) {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().path = std::move(absolutePath);
}

void QvextBridge::forgetForTesting() {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().loaded = false;
}

void QvextBridge::setApiForTesting(const QvextApi* api) { state().testApi.store(api); }

const QvextApi& QvextBridge::api() {
  BridgeState& s = state();
  if (const QvextApi* fake = s.testApi.load()) return *fake;
  std::lock_guard<std::mutex> guard(s.mutex);
  if (s.loaded) return s.api;
  std::string path = s.path.empty() ? defaultLibraryPath() : s.path;
  std::string why;
  std::optional<platform::DynamicLibrary> lib = platform::DynamicLibrary::open(path, &why);
  if (!lib) throw BridgeError("cannot load qvext: " + why);
  // The exports are bound into a local table, and that table is copied into s.api only after all
  // seven are bound, so s.api never holds a partly filled table.
  QvextApi api;
  bindExport(*lib, "MsgCreate", api.MsgCreate);
  bindExport(*lib, "MsgContent", api.MsgContent);
  bindExport(*lib, "MsgHeader", api.MsgHeader);
  bindExport(*lib, "MsgError", api.MsgError);
  bindExport(*lib, "MsgDestroy", api.MsgDestroy);
  bindExport(*lib, "RemoveHtmlTokens", api.RemoveHtmlTokens);
  bindExport(*lib, "DispStr", api.DispStr);
  // The library's own start (address book, monitor) runs right after the load.
  int32_t (*init)() = nullptr;
  // QvextInit is optional: when it is absent, nothing fails, and its return value is not looked
  // at.
  if (void* addr = lib->symbol("QvextInit", &why)) {
    init = reinterpret_cast<int32_t (*)()>(addr);
    init();
  }
  s.api = api;
  s.loaded = true;
  return s.api;
}

// Layout for n = 2048: 2048 blanks, a zero at index 2048, then 1024 guard bytes, which is 3073
// bytes in all.
OutBuffer::OutBuffer(size_t n) : n_(n), data_(n + 1 + kGuard) {
  std::memset(data_.data(), ' ', n);
  data_[n] = '\0';
  std::memset(data_.data() + n + 1, kGuardByte, kGuard);
  ptr_ = data_.data();
}

// Passes only when the export left the pointer at the buffer's start and left every guard byte as
// 0xA5. Writes within the first n + 1 bytes are accepted.
void OutBuffer::check() const {
  if (ptr_ != data_.data()) throw BridgeError("qvext changed the output buffer pointer");
  for (size_t i = n_ + 1; i < data_.size(); ++i) {
    if (static_cast<unsigned char>(data_[i]) != kGuardByte) {
      throw BridgeError("qvext wrote past its output buffer of " + std::to_string(n_) + " characters");
    }
  }
}

// An export that writes "abc\0" gives "abc". An untouched buffer still has its zero at index n, so
// it gives n blanks. The fallback length n applies only when byte n itself was overwritten.
std::string OutBuffer::text() const {
  const char* begin = data_.data();
  const void* zero = std::memchr(begin, '\0', n_ + 1);
  size_t len = zero ? static_cast<size_t>(static_cast<const char*>(zero) - begin) : n_;
  return std::string(begin, len);
}

}  // namespace email::filter
