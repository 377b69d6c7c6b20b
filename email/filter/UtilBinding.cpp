// UtilBinding.cpp - the engine's calls into qvext, one lock for all of them.
#include <exception>

#include "common/CommaText.h"
#include "email/ExceptionDisplay.h"
#include "email/filter/QvextBridge.h"
#include "email/filter/Util.h"
#include "email/rt/Log.h"
#include "qvext/include/qvext/qvext.h"

namespace email::filter {

namespace {

// Output buffers: n blanks and a zero byte, n as the library's header gives it.
constexpr size_t kHeaderBlanks = qvext::kMsgHeaderOut;
constexpr size_t kErrorBlanks = qvext::kMsgErrorOut;
// The build fails if the library header changes either buffer size.
static_assert(kHeaderBlanks == 2048 && kErrorBlanks == 3072);

// lowerCp1252 folds the letters of Windows-1252 (ASCII, the accented capitals
// 0xC0-0xDE but 0xD7, and S/OE/Z caron and Y diaeresis), never the locale.
char lowerCp1252(char c) {
  // Cast to unsigned so the comparisons with 0x80 and above work where char is signed.
  unsigned char u = static_cast<unsigned char>(c);
  // For example 'A' (0x41) becomes 0x61 and 0xC0 becomes 0xE0.
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7)) return static_cast<char>(u + 32);
  // 0x8A, 0x8C and 0x8E become 0x9A, 0x9C and 0x9E.
  if (u == 0x8A || u == 0x8C || u == 0x8E) return static_cast<char>(u + 16);
  if (u == 0x9F) return static_cast<char>(0xFF);
  return c;
}

// Byte for byte, so the length is unchanged.
std::string lowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerCp1252(c);
  return out;
}

// A text made only of bytes 0..32 becomes empty.
std::string_view trimControl(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

}  // namespace

std::recursive_mutex& Util::lock() {
  // Recursive, so a locked call may make another locked call. MsgCreate(text) calls
  // MsgCreate(text, true), and MsgError calls MsgHeader.
  static std::recursive_mutex m;
  return m;
}

int Util::MsgCreate(const std::string& text, bool check) {
  // The library's answer is returned as it stands. Any std::exception is logged and gives 0, the
  // no-slot value.
  std::lock_guard<std::recursive_mutex> guard(lock());
  try {
    const QvextApi& api = QvextBridge::api();
    return api.MsgCreate(text.c_str(), check ? 1 : 0);
  } catch (const std::exception& e) {
    rt::err(std::string("Exception in Util.MsgCreate() : ") + e.what());
    return 0;
  }
}

int Util::MsgCreate(const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  // Holds the lock while the two-argument form locks it again.
  return MsgCreate(text, true);
}

std::optional<std::string> Util::MsgContent(int slot, size_t size) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  try {
    const QvextApi& api = QvextBridge::api();
    OutBuffer buf(size);
    api.MsgContent(slot, buf.out());
    // A failure reported by check() here ends in a catch below, so nothing is read from the
    // buffer.
    buf.check();
    return buf.text();
  } catch (const BridgeError& e) {
    rt::err(std::string("Exception in MsgContent() : ") + e.what());
    // A BridgeError also gets its described form logged.
    rt::err(ExceptionDisplay::describe(e));
  } catch (const std::exception& e) {
    rt::err(std::string("Exception in MsgContent() : ") + e.what());
  }
  return std::nullopt;
}

std::string Util::MsgHeader(int slot, const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  try {
    const QvextApi& api = QvextBridge::api();
    OutBuffer buf(kHeaderBlanks);
    api.MsgHeader(slot, name.c_str(), buf.out());
    buf.check();
    // Both ends are trimmed, so " value\r\n" gives "value".
    return std::string(trimControl(buf.text()));
  } catch (const BridgeError& e) {
    rt::err(e.what());
    rt::err(ExceptionDisplay::describe(e));
  } catch (const std::exception& e) {
    rt::err(e.what());
  }
  return "No header found: [" + name + "]";
}

std::string Util::MsgError(const QVConfig& settings, int slot) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  // Declared outside the try so the subject check below can use it.
  std::string verdict;
  try {
    const QvextApi& api = QvextBridge::api();
    OutBuffer buf(kErrorBlanks);
    api.MsgError(slot, buf.out());
    buf.check();
    verdict = buf.text();
  } catch (const BridgeError& e) {
    rt::err(std::string("Exception in MsgError() : ") + e.what());
    rt::err(ExceptionDisplay::describe(e));
    // Unlike the other calls, a failure throws rather than giving "", which would read as no
    // verdict.
    throw MissingValueError(std::string("no rules verdict: ") + e.what());
  } catch (const std::exception& e) {
    rt::err(std::string("Exception in MsgError() : ") + e.what());
    throw MissingValueError(std::string("no rules verdict: ") + e.what());
  }
  // A verdict from the library wins; the subject check runs only for any other text.
  if (verdict.starts_with("GOOD:") || verdict.starts_with("ERROR:")) return verdict;
  // Both sides are lowered with lowerCp1252, so the piece "Win" matches the subject "YOU WIN". A
  // failed header lookup searches the lowered failure text instead.
  const std::string subject = lowerText(MsgHeader(slot, "Subject"));
  for (const std::string& piece : common::splitAtCommas(settings.getStringParam("Spam.Words"))) {
    // An empty or blank piece (a stray comma) would be found in every
    // subject; it never matches.
    if (trimControl(piece).empty()) continue;
    // Pieces are trimmed only to test for emptiness. A piece such as " free" is searched with its
    // blank.
    if (subject.find(lowerText(piece)) != std::string::npos) {
      rt::out("SPAM Word found in Subject: " + piece);
      return "ERROR: SPAM word found";
    }
  }
  // "" means neither the library nor Spam.Words gave a verdict.
  return "";
}

bool Util::MsgRelease(int slot) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  try {
    const QvextApi& api = QvextBridge::api();
    // The second result is not checked.
    if (api.MsgDestroy(slot) == 0) api.MsgDestroy(slot);
  } catch (const std::exception& e) {
    rt::err(std::string("Exception in MsgRelease() : ") + e.what());
    rt::err(ExceptionDisplay::describe(e));
  }
  // true even after a logged exception.
  return true;
}

std::optional<std::string> Util::xFuncCall(const std::string& name, const std::string& text) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  try {
    const QvextApi& api = QvextBridge::api();
    // The output buffer has as many blanks as the input has characters.
    OutBuffer buf(text.size());
    int32_t result = 0;
    if (name == "RemoveHtmlTokens") {
      result = api.RemoveHtmlTokens(text.c_str(), buf.out());
    } else if (name == "DispStr") {
      // DispStr counts characters and writes nothing; the buffer stays blank.
      result = api.DispStr(text.c_str(), 0);
    } else {
      // Caught by the std::exception handler below, which logs one line and gives nullopt.
      throw std::invalid_argument("no qvext export of this shape: " + name);
    }
    buf.check();
    // An answer of 0 gives nullopt whatever the buffer now holds.
    if (result == 0) return std::nullopt;
    return buf.text();
  } catch (const BridgeError& e) {
    rt::err(std::string("Exception in Util.xFuncCall() : ") + e.what());
  } catch (const std::exception& e) {
    // Failures other than BridgeError go to the normal output, not the error log.
    rt::out(std::string("    xFuncCall: ") + e.what());
    rt::out(std::string(15, ' ') + ExceptionDisplay::describe(e));
  }
  return std::nullopt;
}

std::optional<std::string> Util::RemoveHtmlTokens(const std::string& text) {
  // Texts under 10 characters get " " without taking the lock or loading the library.
  if (text.size() < 10) return std::string(" ");
  return xFuncCall("RemoveHtmlTokens", text);
}

}  // namespace email::filter
