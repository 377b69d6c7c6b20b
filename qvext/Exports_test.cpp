// Loads the built libqvext.so by absolute path, as the engine does, and
// drives its exports through the public header's names and sizes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qvext/qvext.h"

#include "platform/DynamicLibrary.h"

namespace {

using ::testing::HasSubstr;

// One function pointer per export, each typed with decltype of the public header's declaration, so
// every call in these tests is checked against the published signature; a member stays null when
// lookUp finds no symbol of that name.
struct Api {
  decltype(&::HasWebBug) HasWebBug;
  decltype(&::RemoveHtmlTokens) RemoveHtmlTokens;
  decltype(&::RemoveEncodes) RemoveEncodes;
  decltype(&::GetHtmlTokens) GetHtmlTokens;
  decltype(&::PassedHtmlRules) PassedHtmlRules;
  decltype(&::IsGoodSubject) IsGoodSubject;
  decltype(&::MsgError) MsgError;
  decltype(&::MsgHeader) MsgHeader;
  decltype(&::MsgHeaders) MsgHeaders;
  decltype(&::MsgContent) MsgContent;
  decltype(&::MsgDestroy) MsgDestroy;
  decltype(&::MsgCreate) MsgCreate;
  decltype(&::DispStr) DispStr;
  decltype(&::QvextInit) QvextInit;
};

// The library is opened once, on the first call, through a function-local static, so every test
// shares one loaded image and its load-time work runs once per process. A failed open records a
// test failure with its reason and then makes every lookup return null, which AllFourteenAreThere
// reports export by export. The reason of a failed symbol lookup is discarded: null is the only
// signal.
void* lookUp(const char* name) {
  static std::optional<platform::DynamicLibrary> lib = [] {
    std::string why;
    auto l = platform::DynamicLibrary::open(QVEXT_LIBRARY_PATH, &why);
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void
    // and this lambda returns the library.
    EXPECT_TRUE(l.has_value()) << why;
    return l;
  }();
  if (!lib) return nullptr;
  std::string why;
  return lib->symbol(name, &why);
}

const Api& api() {
  static Api a = [] {
    Api x{};
// The macro stringizes the member name, so each member must bear exactly the exported C symbol's
// name; renaming one side alone leaves that pointer null.
#define QV_BIND(name) x.name = reinterpret_cast<decltype(x.name)>(lookUp(#name))
    QV_BIND(HasWebBug); QV_BIND(RemoveHtmlTokens); QV_BIND(RemoveEncodes); QV_BIND(GetHtmlTokens);
    QV_BIND(PassedHtmlRules); QV_BIND(IsGoodSubject); QV_BIND(MsgError); QV_BIND(MsgHeader);
    QV_BIND(MsgHeaders); QV_BIND(MsgContent); QV_BIND(MsgDestroy); QV_BIND(MsgCreate); QV_BIND(DispStr);
    QV_BIND(QvextInit);
#undef QV_BIND
    return x;
  }();
  return a;
}

// A caller's buffer: n bytes of blanks and a guard zone behind them.
class OutBuffer {
 public:
  // The whole vector starts as guard bytes; only the first n are then set to blanks. Blanks are no
  // terminator, so an export that writes nothing leaves n blanks for text() to return.
  explicit OutBuffer(size_t n) : n_(n), bytes_(n + kGuard, kGuardByte) {
    std::memset(bytes_.data(), ' ', n);
    ptr_ = bytes_.data();
  }
  // Exports take the address of the caller's pointer (char**); guardIntact also checks that the
  // export did not repoint it.
  char** out() { return &ptr_; }
  std::string text() const {
    // strnlen is capped at n_: a writer that sets no terminator yields all n bytes and never reads
    // into the guard zone. With n = 5 and "hi\0" written, text() is "hi".
    size_t len = strnlen(bytes_.data(), n_);
    return std::string(bytes_.data(), len);
  }
  // A changed byte past n_ means a write beyond the documented size; a changed ptr_ means the
  // export replaced the caller's pointer rather than writing through it.
  bool guardIntact() const {
    for (size_t i = n_; i < bytes_.size(); ++i)
      if (bytes_[i] != kGuardByte) return false;
    return ptr_ == bytes_.data();
  }
  // Proves that an export wrote nothing at all, not even a terminator.
  bool allBlanks() const {
    for (size_t i = 0; i < n_; ++i)
      if (bytes_[i] != ' ') return false;
    return true;
  }

 private:
  static constexpr size_t kGuard = 64;
  // The guard value is neither a blank nor a terminator, so either one written into the zone shows
  // up.
  static constexpr char kGuardByte = 0x5A;
  size_t n_;
  std::vector<char> bytes_;
  char* ptr_;
};

TEST(Exports, AllFourteenAreThere) {
  const Api& a = api();
  const void* all[] = {reinterpret_cast<const void*>(a.HasWebBug), reinterpret_cast<const void*>(a.RemoveHtmlTokens),
                       reinterpret_cast<const void*>(a.RemoveEncodes), reinterpret_cast<const void*>(a.GetHtmlTokens),
                       reinterpret_cast<const void*>(a.PassedHtmlRules), reinterpret_cast<const void*>(a.IsGoodSubject),
                       reinterpret_cast<const void*>(a.MsgError), reinterpret_cast<const void*>(a.MsgHeader),
                       reinterpret_cast<const void*>(a.MsgHeaders), reinterpret_cast<const void*>(a.MsgContent),
                       reinterpret_cast<const void*>(a.MsgDestroy), reinterpret_cast<const void*>(a.MsgCreate),
                       reinterpret_cast<const void*>(a.DispStr), reinterpret_cast<const void*>(a.QvextInit)};
  for (const void* p : all) EXPECT_NE(p, nullptr);
  // Mangled C++ names must not resolve: only the extern "C" names are visible to the engine.
  EXPECT_EQ(lookUp("_ZN5qvext5traceESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);  // no C++ symbols
  EXPECT_EQ(lookUp("_ZN5qvext9SlotTable8instanceEv"), nullptr);
  EXPECT_EQ(a.QvextInit(), 1);
  EXPECT_EQ(a.DispStr("abc", 12345), 3);
  // A null string gives 0 rather than a failure.
  EXPECT_EQ(a.DispStr(nullptr, 0), 0);
}

// withoutMonitorLines drops the lines of the address-book monitor, a thread
// that the library's load starts and that traces beside any export.
std::string withoutMonitorLines(const std::string& out) {
  // Walks out one line at a time, each with its '\n'; a last line without one is kept as it is.
  // rfind(prefix, 0) == 0 is a starts-with test. Example: "  Reloading Address Book...\nX\n" gives
  // "X\n".
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string line = out.substr(start, end - start);
    if (line.rfind("  Reloading Address Book...", 0) != 0 && line.rfind("  ...Address Book loaded [", 0) != 0 &&
        line.rfind("^^^ ", 0) != 0 && line.rfind("ERROR: ", 0) != 0)
      kept += line;
    start = end;
  }
  return kept;
}

TEST(Exports, ShortTextIsRefusedSilently) {
  ::testing::internal::CaptureStdout();
  // A nine-character text is refused like null, with -1 and no trace.
  EXPECT_EQ(api().MsgCreate("123456789", 1), -1);
  EXPECT_EQ(api().MsgCreate(nullptr, 1), -1);
  EXPECT_EQ(withoutMonitorLines(::testing::internal::GetCapturedStdout()), "");
}

TEST(Exports, MessageRoundTrip) {
  const Api& a = api();
  std::string raw = "Subject: hello\r\nTo: Bob Smith <b@x.y>\r\nCc: a@b.c\r\n\r\nHello there\r\n";
  ::testing::internal::CaptureStdout();
  // Creating prints nothing: the message's trace is held and printed when MsgDestroy runs.
  int32_t slot = a.MsgCreate(raw.c_str(), 1);
  // The message's lines are held until it is destroyed.
  EXPECT_EQ(withoutMonitorLines(::testing::internal::GetCapturedStdout()), "");
  ASSERT_GE(slot, 1);

  // The content buffer is sized from the raw length; text() stops at the terminator the export
  // writes.
  OutBuffer content(qvext::msgContentOut(raw.size()));
  EXPECT_EQ(a.MsgContent(slot, content.out()), slot);
  EXPECT_EQ(content.text(), "Hello there\r\n");
  EXPECT_TRUE(content.guardIntact());

  OutBuffer subject(qvext::kMsgHeaderOut);
  EXPECT_EQ(a.MsgHeader(slot, "Subject", subject.out()), slot);
  EXPECT_EQ(subject.text(), "hello");
  OutBuffer rcpt(qvext::kMsgHeaderOut);
  // "recipients" is not a header of the message: the export joins the To and Cc pieces with a
  // comma, and here the To piece, which holds blanks, comes back in double quotes while the Cc
  // piece comes back bare.
  EXPECT_EQ(a.MsgHeader(slot, "recipients", rcpt.out()), slot);
  EXPECT_EQ(rcpt.text(), "\"Bob Smith <b@x.y>\",a@b.c");

  OutBuffer verdict(qvext::kMsgErrorOut);
  EXPECT_EQ(a.MsgError(slot, verdict.out()), slot);
  EXPECT_EQ(verdict.text(), "no errors found");

  OutBuffer headers(qvext::kListOut);
  EXPECT_EQ(a.MsgHeaders(slot, headers.out()), slot);
  // The header block keeps each line's CR LF but not the empty line that ends the block.
  EXPECT_EQ(headers.text(), "Subject: hello\r\nTo: Bob Smith <b@x.y>\r\nCc: a@b.c\r\n");

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(a.MsgDestroy(slot), slot);
  std::string traced = withoutMonitorLines(::testing::internal::GetCapturedStdout());
  // raw is 16 + 23 + 11 + 2 + 13 = 65 bytes, so the trace must begin "  Message size: 65\n".
  EXPECT_THAT(traced, ::testing::StartsWith("  Message size: " + std::to_string(raw.size()) + "\n"));
  // The trace names the slot and each call made on it, here MsgContent.
  EXPECT_THAT(traced, HasSubstr("\n  " + std::to_string(slot) + "  MsgContent\n  MsgNum: "));
  OutBuffer after(40);
  // After destroy, the old slot and slot 0 both return 0 and leave the buffer untouched; a second
  // destroy also returns 0.
  EXPECT_EQ(a.MsgContent(slot, after.out()), 0);
  EXPECT_TRUE(after.allBlanks());
  EXPECT_EQ(a.MsgContent(0, after.out()), 0);
  EXPECT_TRUE(after.allBlanks());
  EXPECT_EQ(a.MsgDestroy(slot), 0);
}

// The library reads its settings in the current folder, which stands for the
// installation folder; the file is this test's alone.
class SettingsHere {
 public:
  explicit SettingsHere(const std::string& text) { write(text); }
  // The file is removed on destruction, so later tests see the library without it.
  ~SettingsHere() { std::remove(kName); }
  void write(const std::string& text) {
    // "wb" truncates, so a second write replaces the earlier setting rather than adding to it; a
    // failed open fails the test and returns before any write.
    std::FILE* f = std::fopen(kName, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

 private:
  static constexpr const char* kName = "Quelvane.cfg";
};

TEST(Exports, LongSubjectIsCutNeverOverrun) {
  const Api& a = api();
  // "Block Foreign Email" on: a subject with a character above 127 is junk
  // by the subject rule.
  SettingsHere settings("[System]\r\nBlock.ForeignEmail=yes\r\n");
  // 10000 's' with one byte above 127 at index 5000.
  std::string longSubject(10000, 's');
  longSubject[5000] = '\xE9';  // a bad subject: the verdict quotes it whole
  std::string raw = "Subject: " + longSubject + "\r\n\r\nbody text\r\n";
  int32_t slot = a.MsgCreate(raw.c_str(), 1);
  ASSERT_GE(slot, 1);
  OutBuffer subject(qvext::kMsgHeaderOut);
  EXPECT_EQ(a.MsgHeader(slot, "Subject", subject.out()), slot);
  EXPECT_TRUE(subject.guardIntact());
  // The value is cut to kMsgHeaderOut - 1 bytes, one byte being left for the terminator.
  EXPECT_EQ(subject.text(), longSubject.substr(0, qvext::kMsgHeaderOut - 1));
  OutBuffer verdict(qvext::kMsgErrorOut);
  EXPECT_EQ(a.MsgError(slot, verdict.out()), slot);
  EXPECT_TRUE(verdict.guardIntact());
  // A verdict quoting the whole subject fills the buffer exactly, to kMsgErrorOut - 1 bytes.
  EXPECT_EQ(verdict.text().size(), qvext::kMsgErrorOut - 1);
  EXPECT_EQ(verdict.text().rfind("ERROR: bad subject\r\n\t", 0), 0u);
  EXPECT_EQ(a.MsgDestroy(slot), slot);

  // Off, as installed: the same message goes on to the other rules.
  settings.write("[System]\r\nBlock.ForeignEmail=no\r\n");
  slot = a.MsgCreate(raw.c_str(), 1);
  ASSERT_GE(slot, 1);
  OutBuffer passed(qvext::kMsgErrorOut);
  EXPECT_EQ(a.MsgError(slot, passed.out()), slot);
  EXPECT_EQ(passed.text(), "no errors found");
  // IsGoodSubject still returns 0 for this subject with the setting off, while MsgError above
  // passed the message.
  EXPECT_EQ(a.IsGoodSubject(longSubject.c_str()), 0);
  EXPECT_EQ(a.MsgDestroy(slot), slot);
}

// An LF-only message comes back whole in buffers of the documented sizes:
// the body text and the header block are never longer than the raw text.
TEST(Exports, LfOnlyMessageComesBackWhole) {
  const Api& a = api();
  std::string body;
  // The body is 20 × 4 + 28 = 108 bytes and raw is 20 + 108 = 128, which sizes the content buffer
  // below.
  for (int i = 0; i < 20; ++i) body += "abc\n";
  body += "see http://end.example/last\n";
  std::string raw = "Subject: x\nTo: y@z\n\n" + body;
  ::testing::internal::CaptureStdout();
  int32_t slot = a.MsgCreate(raw.c_str(), 0);
  ::testing::internal::GetCapturedStdout();
  ASSERT_GE(slot, 1);
  OutBuffer content(qvext::msgContentOut(raw.size()));
  EXPECT_EQ(a.MsgContent(slot, content.out()), slot);
  EXPECT_TRUE(content.guardIntact());
  EXPECT_EQ(content.text(), body);
  EXPECT_EQ(a.MsgDestroy(slot), slot);

  // Without an empty line the whole text is header, so the header block must come back byte for
  // byte in a buffer sized from the raw length.
  std::string headerOnly = "Subject: only a header\nFrom: a@b.c\n";
  ::testing::internal::CaptureStdout();
  slot = a.MsgCreate(headerOnly.c_str(), 0);
  ::testing::internal::GetCapturedStdout();
  ASSERT_GE(slot, 1);
  OutBuffer headers(qvext::msgContentOut(headerOnly.size()));
  EXPECT_EQ(a.MsgHeaders(slot, headers.out()), slot);
  EXPECT_TRUE(headers.guardIntact());
  EXPECT_EQ(headers.text(), headerOnly);
  EXPECT_EQ(a.MsgDestroy(slot), slot);
}

TEST(Exports, TextFilters) {
  const Api& a = api();
  std::string in = "<b>Hello</b>&nbsp;World";
  OutBuffer out(qvext::textOut(in.size()));
  // The result is the number of bytes removed: 23 in and 12 out give 11.
  EXPECT_EQ(a.RemoveHtmlTokens(in.c_str(), out.out()), 11);
  EXPECT_EQ(out.text(), "Hello ;World");
  EXPECT_TRUE(out.guardIntact());

  std::string enc = "line one=\r\ntwo\r\nthree";
  OutBuffer eout(qvext::textOut(enc.size()));
  // Unlike RemoveHtmlTokens, the result here is the output length: 21 in and 17 out give 17.
  EXPECT_EQ(a.RemoveEncodes(enc.c_str(), eout.out()), 17);
  EXPECT_EQ(eout.text(), "line onetwo three");

  OutBuffer tags(qvext::kListOut);
  // The result is the tag count; the list gives one tag per CR LF line.
  EXPECT_EQ(a.GetHtmlTokens("<p>1<b>2</b>", tags.out()), 3);
  EXPECT_EQ(tags.text(), "<p>\r\n<b>\r\n</b>\r\n");

  OutBuffer reason(qvext::kListOut);
  EXPECT_EQ(a.PassedHtmlRules("<body>\r\n</body>\r\n", reason.out()), 0);
  EXPECT_EQ(reason.text(), "Pos rule: Missing <HTML>");

  OutBuffer detail(qvext::kListOut);
  // No web bug gives 0 and leaves the buffer unwritten.
  EXPECT_EQ(a.HasWebBug("<p>\r\n", detail.out()), 0);
  EXPECT_TRUE(detail.allBlanks());
  EXPECT_EQ(a.HasWebBug("<img src=\"http://track.example.com/p.gif?id=7\" height=1 width=1>\r\n", detail.out()), 1);
  EXPECT_EQ(detail.text(), "http://track.example.com/p.gif?id=7\r");

  EXPECT_EQ(a.IsGoodSubject("fine"), 1);
  EXPECT_EQ(a.IsGoodSubject("caf\xE9"), 0);
  // A null subject counts as good.
  EXPECT_EQ(a.IsGoodSubject(nullptr), 1);
}

// A null char** or a null char* behind it makes an export skip its write but still return its
// usual result.
TEST(Exports, NullBuffersAreIgnored) {
  const Api& a = api();
  int32_t slot = a.MsgCreate("Subject: x\r\n\r\nsome body text\r\n", 0);
  ASSERT_GE(slot, 1);
  EXPECT_EQ(a.MsgContent(slot, nullptr), slot);
  char* none = nullptr;
  EXPECT_EQ(a.MsgError(slot, &none), slot);
  // "<b>x</b>" is 8 bytes and "x" is 1, so 7 are reported removed even with no buffer.
  EXPECT_EQ(a.RemoveHtmlTokens("<b>x</b>", nullptr), 7);
  EXPECT_EQ(a.MsgDestroy(slot), slot);
}

}  // namespace

namespace {

// Mutated, truncated and nested messages through every export, each output
// in a guarded buffer of exactly the documented size.
TEST(Exports, FuzzedMessagesNeverOverrunTheirBuffers) {
  const Api& a = api();
  // The seeds are a long subject and sender around a multipart part with base64 and a web-bug
  // image, an LF-only body with 200 empty lines, and message/rfc822 nested twice around an encoded
  // subject.
  const std::string seeds[] = {
      "Subject: " + std::string(3000, 'S') + "\xE9\r\nFrom: " + std::string(3000, 'f') +
          "\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\nContent-Transfer-Encoding: base64\r\n\r\n"
          "PGI+SGVs\r\n--XX\r\n\r\n<html><body><img src=http://t.ex.com/p?i=1 height=1 width=1></body></html>\r\n--XX--\r\n",
      std::string("To: a@b.c\n\n") + std::string(500, 'x') + "\n" + std::string(200, '\n') + "abc\n",
      "Content-Type: message/rfc822\r\n\r\nContent-Type: message/rfc822\r\n\r\nSubject: =?utf-8?B?w6k=?=\r\n\r\nhi there\r\n",
  };
  uint32_t seed = 2024;
  // A fixed seed makes the 600 rounds the same on every run, so a failing round can be reproduced.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 600; ++round) {
    std::string s = seeds[static_cast<size_t>(round) % std::size(seeds)];
    // 0 to 5 edits a round, each either erasing 1 to 50 bytes or inserting one byte from 1 to 255.
    // No NUL is ever inserted, so c_str() passes the whole string.
    int cut = static_cast<int>(next() % 6);
    for (int e = 0; e < cut && !s.empty(); ++e) {
      size_t at = next() % s.size();
      if (next() % 2) {
        s.erase(at, 1 + next() % 50);
      } else {
        s.insert(at, std::string(1, static_cast<char>(1 + next() % 255)));
      }
    }
    // Every seventh round also keeps only a random prefix, the empty one included.
    if (round % 7 == 0) s = s.substr(0, next() % (s.size() + 1));
    int32_t slot = a.MsgCreate(s.c_str(), 1);
    // -1 (refused) is allowed; any other value below 1 fails.
    ASSERT_GE(slot, -1);
    if (slot > 0) {
      OutBuffer content(qvext::msgContentOut(s.size()));
      OutBuffer header(qvext::kMsgHeaderOut);
      OutBuffer verdict(qvext::kMsgErrorOut);
      // The header buffer is the smaller of the content size and kListOut, so short inputs test
      // the tighter bound.
      OutBuffer headers(qvext::msgContentOut(s.size()) < qvext::kListOut ? qvext::msgContentOut(s.size())
                                                                         : qvext::kListOut);
      a.MsgContent(slot, content.out());
      a.MsgHeader(slot, "Subject", header.out());
      a.MsgError(slot, verdict.out());
      a.MsgHeaders(slot, headers.out());
      EXPECT_TRUE(content.guardIntact() && header.guardIntact() && verdict.guardIntact() && headers.guardIntact());
      EXPECT_EQ(a.MsgDestroy(slot), slot);
    }
    OutBuffer plain(qvext::textOut(s.size()));
    int32_t removed = a.RemoveHtmlTokens(s.c_str(), plain.out());
    EXPECT_GE(removed, 0);
    OutBuffer enc(qvext::textOut(s.size()));
    EXPECT_LE(a.RemoveEncodes(s.c_str(), enc.out()), static_cast<int32_t>(s.size()));
    OutBuffer tags(qvext::kListOut);
    a.GetHtmlTokens(s.c_str(), tags.out());
    OutBuffer reason(qvext::kListOut);
    // The tag list from GetHtmlTokens feeds PassedHtmlRules and HasWebBug, in the CR LF form
    // TextFilters passes them.
    a.PassedHtmlRules(tags.text().c_str(), reason.out());
    OutBuffer detail(qvext::kListOut);
    a.HasWebBug(tags.text().c_str(), detail.out());
    EXPECT_TRUE(plain.guardIntact() && enc.guardIntact() && tags.guardIntact() && reason.guardIntact() &&
                detail.guardIntact());
  }
}

}  // namespace
