// fake_qvext.cpp - a stand-in libqvext for tests of the engine's load path.
// It speaks qvext's public header; two extra exports let a test choose the
// verdict text (of any length, to test the buffer guard) and read a counter.
#include <cstring>
#include <string>

#include "qvext/include/qvext/qvext.h"

namespace {
std::string g_verdict = "no errors found";
int g_initCalls = 0;
int g_calls = 0;

void put(char** out, const std::string& text) { std::memcpy(*out, text.c_str(), text.size() + 1); }
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void FakeQvextSetVerdict(const char* text) { g_verdict = text; }
__attribute__((visibility("default"))) int32_t FakeQvextInitCalls() { return g_initCalls; }
__attribute__((visibility("default"))) int32_t FakeQvextCalls() { return g_calls; }

int32_t QvextInit(void) {
  ++g_initCalls;
  return 1;
}
int32_t HasWebBug(const char*, char**) { return 0; }
int32_t RemoveHtmlTokens(const char* text, char** out) {
  ++g_calls;
  put(out, text);
  return 1;
}
int32_t RemoveEncodes(const char* text, char** out) {
  put(out, text);
  return static_cast<int32_t>(std::strlen(text));
}
int32_t GetHtmlTokens(const char*, char**) { return 0; }
int32_t PassedHtmlRules(const char*, char**) { return 1; }
int32_t IsGoodSubject(const char*) { return 1; }
int32_t MsgError(int32_t slot, char** out) {
  ++g_calls;
  put(out, g_verdict);
  return slot;
}
int32_t MsgHeader(int32_t slot, const char*, char** out) {
  ++g_calls;
  put(out, "Hello");
  return slot;
}
int32_t MsgHeaders(int32_t slot, char** out) {
  put(out, "");
  return slot;
}
int32_t MsgContent(int32_t slot, char** out) {
  ++g_calls;
  put(out, "body text");
  return slot;
}
int32_t MsgDestroy(int32_t slot) {
  ++g_calls;
  return slot;
}
int32_t MsgCreate(const char* raw, int32_t) {
  ++g_calls;
  return std::strlen(raw) < 10 ? -1 : 1;
}
int32_t DispStr(const char* text, int32_t) {
  ++g_calls;
  return static_cast<int32_t>(std::strlen(text));
}
}
