// Util.h - the classifier's text utilities and its calls into qvext.
//
// Text half: the word separator that cuts every counted or scored text, link
// and host extraction, the clickable-image test, reading a stored message
// file into its training text, and fixed-width formatting. Stateless.
//
// qvext half: each operation calls one export of the message-rules library
// under one engine-wide re-entrant lock, with a fresh output buffer of blanks,
// and turns every failure into the operation's fixed failure result.
//
//   int slot = Util::MsgCreate(raw);                    // 1..10, 0 none, -1 short
//   std::string subject = Util::MsgHeader(slot, "Subject");
//   std::string verdict = Util::MsgError(cfg, slot);    // "", "GOOD: ..." or "ERROR: ..."
//   std::optional<std::string> body = Util::MsgContent(slot, raw.size());
//   Util::MsgRelease(slot);
//   for (auto& word : Util::split(text)) ...
#ifndef EMAIL_FILTER_UTIL_H
#define EMAIL_FILTER_UTIL_H

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "email/QVConfig.h"
#include "email/util/Message.h"

namespace email::filter {

using util::MissingValueError;

class Util {
 public:
  // ---- Word separator and text utilities ----

  // getRegXDelim: the word separator's pattern text, for the log and for
  // readers; the cutting itself is split().
  static std::string getRegXDelim();
  // isDelim: one ASCII punctuation or white-space byte (blank, TAB, LF, VT,
  // FF, CR). Bytes 0x80 and above are word bytes.
  static bool isDelim(unsigned char c);
  // split cuts text at every separator: an empty piece where two separators
  // meet or at the start, no empty pieces at the end.
  static std::vector<std::string_view> split(std::string_view text);
  // forEachWord calls fn(piece) for every piece split() would give, without
  // building the list.
  template <typename Fn>
  static void forEachWord(std::string_view text, Fn&& fn);

  // getURLList: the distinct "http://" links of a body text, each followed by
  // CR LF; nullopt for no text.
  static std::optional<std::string> getURLList(const std::optional<std::string>& text);
  // getDomainList: the comma list of distinct hosts of the links that end in
  // "/" or "?", hosts ending in ".edu" left out.
  static std::string getDomainList(const std::optional<std::string>& links);
  // clickableImage: an "<a " line followed, before "</a>", by an "<img " line.
  static bool clickableImage(std::string_view text);

  // readMessage: the training text of a stored message file (its header
  // lines, then its HTML-free body) read as the message arrived, without the
  // POP3 reply's framing and the engine's marks (StoredCopy::asArrived), or nullopt for a missing or unreadable file
  // or a text under 10 characters. MissingValueError when the library
  // gives no body text.
  static std::optional<std::string> readMessage(const std::string& path);
  // get822String: the message as RFC 822 text with CR LF line ends; what was
  // written so far when the message fails.
  static std::string get822String(const util::Message& message);
  // getMessageHeaders: every stored header line followed by CR LF.
  static std::string getMessageHeaders(const util::Message& message);

  // zeroPad(7, 4) = "0007"; padRight("abc", 5) = "abc  ", padRight("abcdef", 3) =
  // "abc"; padNumber(42, 5, 8) = "   42   ". Only padRight cuts.
  static std::string zeroPad(int64_t number, size_t width);
  static std::string padRight(std::string_view text, size_t width);
  static std::string padNumber(int64_t number, size_t width1, size_t width2);

  // ---- Calls into qvext ----

  // MsgCreate: a slot 1..10, 0 (no slot, also when the library cannot be
  // loaded) or -1 (text under 10 characters). The one-argument form asks for
  // the rules verdict.
  static int MsgCreate(const std::string& text, bool check);
  static int MsgCreate(const std::string& text);
  // MsgContent: the buffer of size blanks after the call, untrimmed; nullopt
  // on failure.
  static std::optional<std::string> MsgContent(int slot, size_t size);
  // MsgHeader: the value trimmed of characters 0..32; "No header found: [" +
  // name + "]" on failure.
  static std::string MsgHeader(int slot, const std::string& name);
  // MsgError: the library's verdict when it begins "GOOD:" or "ERROR:",
  // "ERROR: SPAM word found" when a Spam.Words piece is in the subject, else
  // "". MissingValueError when the library call fails.
  static std::string MsgError(const QVConfig& settings, int slot);
  // MsgRelease frees a slot (a second try when the first answers 0); true.
  static bool MsgRelease(int slot);
  // xFuncCall calls "RemoveHtmlTokens" or "DispStr" with a buffer of the
  // text's length; the buffer text when the export answers non-zero, else
  // nullopt. Any other name is refused (nullopt, one line).
  static std::optional<std::string> xFuncCall(const std::string& name, const std::string& text);
  // RemoveHtmlTokens: " " for a text under 10 characters (no call), else
  // xFuncCall("RemoveHtmlTokens", text).
  static std::optional<std::string> RemoveHtmlTokens(const std::string& text);

  // lock: the engine-wide lock of every call into qvext.
  static std::recursive_mutex& lock();
};

template <typename Fn>
void Util::forEachWord(std::string_view text, Fn&& fn) {
  // Trailing empty pieces are dropped: stop at the last word byte.
  size_t end = text.size();
  while (end > 0 && isDelim(static_cast<unsigned char>(text[end - 1]))) --end;
  if (end == 0) {
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (isDelim(static_cast<unsigned char>(text[i]))) {
      fn(text.substr(start, i - start));
      start = i + 1;
    }
  }
  fn(text.substr(start, end - start));
}

}  // namespace email::filter

#endif  // EMAIL_FILTER_UTIL_H
