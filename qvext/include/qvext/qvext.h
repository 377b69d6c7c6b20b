// qvext.h - the public face of the message-rules library (libqvext.so).
//
// The engine loads the library at run time and calls these plain C exports.
// Texts are 8-bit, NUL-terminated (Windows-1252 where characters matter).
// A text output is passed as the address of the caller's buffer pointer: the
// library writes the text and its zero byte into *out, never allocates for the
// caller and never changes the pointer. No export receives a buffer size, so
// every export writes at most the size below (zero byte included) and cuts a
// longer result.
//
//   int slot = MsgCreate(raw, 1);            // 1..10, 0 failure/full, -1 too short
//   std::vector<char> buf(qvext::kMsgErrorOut, ' ');
//   char* p = buf.data();
//   MsgError(slot, &p);                      // "no errors found", "GOOD: ..." or "ERROR: ..."
//   MsgDestroy(slot);
#ifndef QVEXT_QVEXT_H
#define QVEXT_QVEXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Web bug in a tag list: 1 found (detail written), 0 none.
int32_t HasWebBug(const char* tags, char** detail);
// Text with HTML tags taken out; returns the number of characters removed.
int32_t RemoveHtmlTokens(const char* text, char** out);
// Text with encodings undone; returns the length of the output text.
int32_t RemoveEncodes(const char* text, char** out);
// The HTML tags of a text as a list; returns the number of tags.
int32_t GetHtmlTokens(const char* text, char** tags);
// HTML rules over a tag list: 1 passed, 0 failed (reason written).
int32_t PassedHtmlRules(const char* tags, char** reason);
// Subject rules: 1 good, 0 bad.
int32_t IsGoodSubject(const char* subject);
// The slot's verdict; returns the slot number (0 for a bad slot).
int32_t MsgError(int32_t slot, char** out);
// One header value chosen by name; returns the slot number (0 for a bad slot).
int32_t MsgHeader(int32_t slot, const char* name, char** out);
// The header block; returns the slot number, 0 on failure.
int32_t MsgHeaders(int32_t slot, char** out);
// The body text; returns the slot number, 0 on failure.
int32_t MsgContent(int32_t slot, char** out);
// Frees a slot; returns the slot number, 0 when nothing was destroyed.
int32_t MsgDestroy(int32_t slot);
// Parses a raw message into a free slot (check 1: compute the verdict).
// Returns 1..10, 0 on failure or a full table, -1 for a text under 10 characters.
int32_t MsgCreate(const char* raw, int32_t check);
// Number of characters of text; writes nothing.
int32_t DispStr(const char* text, int32_t ignored);

// Explicit load-time initialisation (address book, monitor thread); every
// export also runs it once on first use. Returns 1 on success, 0 on failure.
int32_t QvextInit(void);

#ifdef __cplusplus
}  // extern "C"

namespace qvext {
// Output sizes, zero byte included: the caller allocates at least these.
inline constexpr size_t kMsgHeaderOut = 2048;
inline constexpr size_t kMsgErrorOut = 3072;
// MsgContent: the raw text's length + 1.
inline constexpr size_t msgContentOut(size_t rawLength) { return rawLength + 1; }
// RemoveHtmlTokens, RemoveEncodes, DispStr: the input's length + 1.
inline constexpr size_t textOut(size_t inputLength) { return inputLength + 1; }
// MsgHeaders, GetHtmlTokens, HasWebBug, PassedHtmlRules (used inside the
// library and by other callers): this many bytes.
inline constexpr size_t kListOut = 65536;
}  // namespace qvext
#endif

#endif  // QVEXT_QVEXT_H
