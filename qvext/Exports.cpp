// Exports.cpp - the library's C exports: argument checks, output cutting,
// no exception ever crossing the boundary.
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#pragma GCC visibility push(default)
#include "qvext/qvext.h"
#pragma GCC visibility pop

#include "qvext/AddressBook.h"
#include "qvext/ContentCheck.h"
#include "qvext/HtmlFilters.h"
#include "qvext/SlotTable.h"
#include "qvext/Trace.h"
#include "qvext/WebBug.h"

namespace {

// ensureInit runs the load-time work once, whichever export comes first.
bool ensureInit() {
  // std::call_once runs startAddressBook once, even when first calls come at the same time. If it
  // throws, the flag stays unset, this call reports false and a later call tries again.
  static std::once_flag once;
  static bool ok = false;
  try {
    std::call_once(once, [] { ok = qvext::startAddressBook(); });
  } catch (...) {
    return false;
  }
  // After a start that returned normally, every call gets its stored result, so a start that
  // returned false is not retried.
  return ok;
}

// A null pointer reads as an empty text, so each export treats null input like an empty string.
std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// copyOut writes at most cap bytes (zero byte included) into the caller's
// buffer; a longer text is cut.
void copyOut(char** out, std::string_view s, size_t cap) {
  // Nothing is written for a null buffer or a cap of 0. Otherwise at most cap-1 bytes and a zero
  // byte are written: with cap 4, "hello" becomes "hel".
  if (!out || !*out || cap == 0) return;
  size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
  std::memcpy(*out, s.data(), n);
  (*out)[n] = '\0';
}

int32_t clampLength(size_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

}  // namespace

extern "C" {

int32_t QvextInit(void) {
  try {
    return ensureInit() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// detail is written only when hasWebBug reports that it filled d. The cap is kWebBugDetailMax plus
// one for the zero byte.
int32_t HasWebBug(const char* tags, char** detail) {
  try {
    ensureInit();
    std::string d;
    bool written = false;
    int32_t r = qvext::hasWebBug(text(tags), d, written);
    if (written) copyOut(detail, d, qvext::kWebBugDetailMax + 1);
    return r;
  } catch (...) {
    return 0;
  }
}

int32_t RemoveHtmlTokens(const char* in, char** out) {
  std::string_view t = text(in);
  try {
    ensureInit();
    std::string s = qvext::removeHtmlTokens(t);
    copyOut(out, s, qvext::textOut(t.size()));
    // Returns the number of bytes removed, which is the input length less the output length.
    return clampLength(t.size() - s.size());
  } catch (...) {
    // The error text is copied in its own try, so an exception thrown while copying still cannot
    // cross the C boundary.
    try {
      copyOut(out, qvext::kRemoveHtmlTokensError, qvext::textOut(t.size()));
    } catch (...) {
    }
    return 0;
  }
}

int32_t RemoveEncodes(const char* in, char** out) {
  std::string_view t = text(in);
  try {
    ensureInit();
    std::string s = qvext::removeEncodes(t);
    copyOut(out, s, qvext::textOut(t.size()));
    return clampLength(s.size());
  } catch (...) {
    // On failure nothing is written and the input length is returned.
    return clampLength(t.size());
  }
}

int32_t GetHtmlTokens(const char* in, char** tags) {
  try {
    ensureInit();
    int32_t n = 0;
    std::string list = qvext::getHtmlTokens(text(in), n);
    // The list is cut at kListOut, but the return value is still the full token count.
    copyOut(tags, list, qvext::kListOut);
    return n;
  } catch (...) {
    return 0;
  }
}

int32_t PassedHtmlRules(const char* tags, char** reason) {
  try {
    ensureInit();
    std::string r;
    int32_t result = qvext::passedHtmlRules(text(tags), r);
    copyOut(reason, r, qvext::kReasonMax + 1);
    return result;
  } catch (...) {
    // An exception counts as a pass: it returns 1 and writes no reason.
    return 1;
  }
}

int32_t IsGoodSubject(const char* subject) {
  try {
    ensureInit();
    return qvext::isGoodSubject(text(subject));
  } catch (...) {
    // An exception here also counts as a good subject.
    return 1;
  }
}

int32_t MsgError(int32_t slot, char** out) {
  try {
    ensureInit();
    qvext::SlotTable& t = qvext::SlotTable::instance();
    // The table's recursive mutex is held across the lookup and the copy, so both see the same
    // slot.
    std::lock_guard<std::recursive_mutex> lock(t.mutex());
    std::string v;
    // A 0 from the table means there is no such slot. Otherwise the slot number is returned.
    if (t.error(slot, v) == 0) return 0;
    copyOut(out, v, qvext::kMsgErrorOut);
    return slot;
  } catch (...) {
    return 0;
  }
}

int32_t MsgHeader(int32_t slot, const char* name, char** out) {
  try {
    ensureInit();
    qvext::SlotTable& t = qvext::SlotTable::instance();
    std::lock_guard<std::recursive_mutex> lock(t.mutex());
    std::string v;
    if (t.header(slot, text(name), v) == 0) return 0;
    copyOut(out, v, qvext::kMsgHeaderOut);
    return slot;
  } catch (...) {
    return 0;
  }
}

int32_t MsgHeaders(int32_t slot, char** out) {
  try {
    ensureInit();
    qvext::SlotTable& t = qvext::SlotTable::instance();
    std::lock_guard<std::recursive_mutex> lock(t.mutex());
    std::string v;
    try {
      if (t.headers(slot, v) == 0) return 0;
      // The cap is the smaller of msgContentOut for the message's raw length and kListOut.
      size_t cap = qvext::msgContentOut(static_cast<size_t>(t.rawLength(slot)));
      copyOut(out, v, cap < qvext::kListOut ? cap : qvext::kListOut);
    } catch (const std::exception& e) {
      qvext::trace(std::string("MsgHeaders : ") + e.what());
      return 0;
    }
    return slot;
  } catch (...) {
    return 0;
  }
}

int32_t MsgContent(int32_t slot, char** out) {
  try {
    ensureInit();
    qvext::SlotTable& t = qvext::SlotTable::instance();
    std::lock_guard<std::recursive_mutex> lock(t.mutex());
    std::string v;
    if (t.content(slot, v) == 0) return 0;
    copyOut(out, v, qvext::msgContentOut(static_cast<size_t>(t.rawLength(slot))));
    return slot;
  } catch (...) {
    return 0;
  }
}

int32_t MsgDestroy(int32_t slot) {
  try {
    ensureInit();
    return qvext::SlotTable::instance().destroy(slot);
  } catch (...) {
    return 0;
  }
}

int32_t MsgCreate(const char* raw, int32_t check) {
  try {
    ensureInit();
    return qvext::SlotTable::instance().create(text(raw), check);
  } catch (...) {
    return 0;
  }
}

// Returns the length of s, clamped to INT32_MAX. The second argument is not used.
int32_t DispStr(const char* s, int32_t /*ignored*/) {
  try {
    ensureInit();
    return clampLength(text(s).size());
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
