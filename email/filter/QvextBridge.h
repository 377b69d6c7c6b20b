// QvextBridge.h - how the engine reaches qvext's exports.
//
// The library is loaded once, at the first call, by absolute path from the
// folder of the running program (platform::executableDirectory() +
// "/libqvext.so"), and never unloaded; its exports are looked up once by
// name and checked to be all present. A load that fails is tried again at the
// next call. Tests give another library path, or an in-process table of
// functions, before the first call.
//
//   const QvextApi& api = QvextBridge::api();       // BridgeError on failure
//   OutBuffer buf(2048);
//   api.MsgHeader(slot, "Subject", buf.out());
//   buf.check();                                     // BridgeError on overflow
//   std::string value = buf.text();
#ifndef EMAIL_FILTER_QVEXTBRIDGE_H
#define EMAIL_FILTER_QVEXTBRIDGE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace email::filter {

// BridgeError: the library or an export cannot be reached, or a call broke
// the buffer convention.
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// QvextApi: the exports the engine calls, with their C shapes.
struct QvextApi {
  int32_t (*MsgCreate)(const char* raw, int32_t check) = nullptr;
  int32_t (*MsgContent)(int32_t slot, char** out) = nullptr;
  int32_t (*MsgHeader)(int32_t slot, const char* name, char** out) = nullptr;
  int32_t (*MsgError)(int32_t slot, char** out) = nullptr;
  int32_t (*MsgDestroy)(int32_t slot) = nullptr;
  int32_t (*RemoveHtmlTokens)(const char* text, char** out) = nullptr;
  int32_t (*DispStr)(const char* text, int32_t ignored) = nullptr;
};

// kPrototypes: each export's name and its shape as the engine calls it.
struct QvextPrototype {
  const char* name;
  const char* prototype;
};
inline constexpr QvextPrototype kPrototypes[] = {
    {"MsgCreate", "int MsgCreate(CSTRING, int)"},
    {"MsgContent", "int MsgContent(int, CSTRING*)"},
    {"MsgHeader", "int MsgHeader(int, CSTRING, CSTRING*)"},
    {"MsgError", "int MsgError(int, CSTRING*)"},
    {"MsgDestroy", "int MsgDestroy(int)"},
    {"RemoveHtmlTokens", "int RemoveHtmlTokens(CSTRING,CSTRING*)"},
    {"DispStr", "int DispStr(CSTRING, int)"},
};

class QvextBridge {
 public:
  // api: the loaded exports; loads the library at the first call.
  static const QvextApi& api();
  // setLibraryPath chooses another absolute library path (tests, tools);
  // takes effect when nothing is loaded yet.
  static void setLibraryPath(std::string absolutePath);
  // setApiForTesting replaces the exports by an in-process table (nullptr
  // goes back to the library).
  static void setApiForTesting(const QvextApi* api);
  // forgetForTesting makes the next call load again (the library itself
  // stays mapped).
  static void forgetForTesting();
  // defaultLibraryPath: the folder of the running program + "/libqvext.so".
  static std::string defaultLibraryPath();
};

// OutBuffer: n blanks, a zero byte, then a guard zone that a well-behaved
// export never touches.
class OutBuffer {
 public:
  static constexpr size_t kGuard = 1024;
  static constexpr unsigned char kGuardByte = 0xA5;

  explicit OutBuffer(size_t n);
  // out: the address of the buffer pointer, as the exports take it.
  char** out() { return &ptr_; }
  // check: BridgeError when the export wrote past the n blanks and zero byte.
  void check() const;
  // text: the bytes up to the first zero byte within the first n + 1.
  std::string text() const;

 private:
  size_t n_;
  std::vector<char> data_;
  char* ptr_;
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_QVEXTBRIDGE_H
