// DynamicLibrary.h - loading a shared library by absolute path and looking up
// its exports.
//
// A library is opened with every symbol resolved at once and its symbols kept
// to itself. It is never unloaded (threads of its own may run inside it),
// unless it was opened unloadable: then close() unloads it again.
//
//   std::string why;
//   auto lib = platform::DynamicLibrary::open("/opt/qv/libqvext.so", &why);
//   if (lib) auto fn = reinterpret_cast<int (*)(int)>(lib->symbol("MsgDestroy", &why));
#ifndef PLATFORM_DYNAMICLIBRARY_H
#define PLATFORM_DYNAMICLIBRARY_H

#include <optional>
#include <string>

namespace platform {

class DynamicLibrary {
 public:
  // open loads the library at an absolute path (a relative path is refused,
  // so no search path is ever used); nullopt with the reason on failure.
  static std::optional<DynamicLibrary> open(const std::string& absolutePath, std::string* why,
                                            bool unloadable = false);
  // symbol: the address of an export, or nullptr with the reason.
  void* symbol(const std::string& name, std::string* why) const;
  const std::string& path() const { return path_; }
  // close gives the library back (an unloadable one is unloaded; every
  // address taken from it is then invalid); symbol() finds nothing after it.
  void close();

 private:
  DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_ = nullptr;
  std::string path_;
};

// keepLoaded makes the already loaded library that holds address stay in
// the process for good, even when the library that brought it in is
// unloaded (for libraries whose global state cannot be given back); false
// when no loaded library holds address.
bool keepLoaded(const void* address);

}  // namespace platform

#endif  // PLATFORM_DYNAMICLIBRARY_H
