// FakeQvext.h - an in-process stand-in for qvext's exports, for tests.
//
// Each export answers from a script the test sets and records its calls.
//
//   FakeQvext::reset();
//   FakeQvext::s().verdict = "GOOD: friend";
//   FakeQvext::install();                 // QvextBridge now calls these
#ifndef EMAIL_FILTER_FAKEQVEXT_H
#define EMAIL_FILTER_FAKEQVEXT_H

#include <cstring>
#include <string>
#include <vector>

#include "email/filter/QvextBridge.h"

namespace email::filter {

// Every export reads and records into the single static script, so a test sets fields on s()
// between reset() and its calls.
struct FakeQvext {
  struct Script {
    // An empty list makes MsgCreate answer 1 every time.
    std::vector<int> createAnswers;   // answers of MsgCreate in turn; the last repeats
    std::string subject = "Hello";   // MsgHeader("Subject")
    bool writeSubject = true;
    std::string verdict = "no errors found";
    bool writeVerdict = true;
    int errorResult = 1;
    std::string content = "body text";
    bool writeContent = true;
    int contentResult = 1;
    std::string removedHtml;         // RemoveHtmlTokens output; empty: copy of the input
    int removeResult = 5;            // characters removed
    int destroyResult = 1;
    // Recorded calls.
    std::vector<std::string> calls;
    std::vector<int> createChecks;
    std::vector<std::string> createTexts;
    int destroyCalls = 0;
    int removeCalls = 0;
    size_t createIndex = 0;
  };
  static Script& s() {
    static Script script;
    return script;
  }
  static void reset() { s() = Script(); }

  // Copies the text and its terminator into the caller's buffer, which must be large enough for
  // both.
  static void write(char** out, const std::string& text) { std::memcpy(*out, text.c_str(), text.size() + 1); }

  static int32_t MsgCreate(const char* text, int32_t check) {
    Script& sc = s();
    sc.calls.push_back("MsgCreate");
    sc.createTexts.emplace_back(text ? text : "");
    sc.createChecks.push_back(check);
    if (sc.createAnswers.empty()) return 1;
    // Once the list runs out, the last answer repeats: with answers {0, 3}, the calls give 0, 3,
    // 3, and so on.
    size_t i = sc.createIndex < sc.createAnswers.size() ? sc.createIndex : sc.createAnswers.size() - 1;
    ++sc.createIndex;
    return sc.createAnswers[i];
  }
  static int32_t MsgContent(int32_t slot, char** out) {
    s().calls.push_back("MsgContent");
    // A slot of zero or less writes nothing and answers 0.
    if (slot <= 0) return 0;
    if (s().writeContent) write(out, s().content);
    return s().contentResult;
  }
  static int32_t MsgHeader(int32_t slot, const char* name, char** out) {
    s().calls.push_back(std::string("MsgHeader:") + std::to_string(slot) + ":" + name);
    if (slot <= 0) return 0;
    if (s().writeSubject && std::string(name) == "Subject") write(out, s().subject);
    // Only "Subject" is ever written out, but any name echoes the slot back as success.
    return slot;
  }
  static int32_t MsgError(int32_t slot, char** out) {
    s().calls.push_back("MsgError");
    if (s().writeVerdict) write(out, s().verdict);
    // The default errorResult of 1 echoes the slot, and any other value is returned as it stands.
    return s().errorResult == 1 ? slot : s().errorResult;
  }
  static int32_t MsgDestroy(int32_t slot) {
    s().calls.push_back("MsgDestroy:" + std::to_string(slot));
    ++s().destroyCalls;
    return slot <= 0 ? 0 : s().destroyResult;
  }
  static int32_t RemoveHtmlTokens(const char* text, char** out) {
    ++s().removeCalls;
    s().calls.push_back("RemoveHtmlTokens");
    // With no scripted output the input is echoed back, and removeResult is reported whatever the
    // text.
    write(out, s().removedHtml.empty() ? std::string(text) : s().removedHtml);
    return s().removeResult;
  }
  static int32_t DispStr(const char* text, int32_t) {
    s().calls.push_back("DispStr");
    return static_cast<int32_t>(std::strlen(text));
  }

  static const QvextApi& api() {
    // Aggregate initialisation is positional, so these pointers must follow QvextApi's field
    // order.
    static const QvextApi table{&MsgCreate, &MsgContent, &MsgHeader, &MsgError,
                                &MsgDestroy, &RemoveHtmlTokens, &DispStr};
    return table;
  }
  static void install() { QvextBridge::setApiForTesting(&api()); }
};

}  // namespace email::filter

#endif  // EMAIL_FILTER_FAKEQVEXT_H
