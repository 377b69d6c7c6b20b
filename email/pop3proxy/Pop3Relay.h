// Pop3Relay.h - the POP3 proxy's protocol pieces, free of sockets.
//
// Command lines are split into words; LIST replies give the message sizes
// (msgLen); a multi-line reply is collected line by line until it is
// complete, with the size rule that lets a lone "." inside a retrieved
// message through when LIST said the message is longer:
//
//   MsgSizes sizes;
//   MultilineCollector c("RETR", sizes.sizeOf(7));
//   if (c.addStatus(line) == MultilineCollector::State::ErrReply) ...
//   while (c.addLine(next) == MultilineCollector::State::Incomplete) ...
//   send(c.text());
#ifndef EMAIL_POP3PROXY_POP3RELAY_H
#define EMAIL_POP3PROXY_POP3RELAY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Socket.h"

namespace email::pop3proxy {

// splitWords cuts a command line at blanks, tabs, CR, LF and form feeds.
std::vector<std::string> splitWords(std::string_view line);
// firstWord: the first word of a line as splitWords would cut it, found in
// place ("" when there is none).
std::string_view firstWord(std::string_view line);
// upperAscii upper-cases ASCII letters only (never the locale).
std::string upperAscii(std::string_view s);
// startsWith: s begins with prefix (bytes, case kept).
inline bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
// parseMsgNumber: a message number written as 1 to 9 decimal digits, else -1.
int parseMsgNumber(std::string_view word);

// isPop3Command: word (in upper case) names a POP3 command, of the base
// protocol or of an extension a mail program may use.
bool isPop3Command(std::string_view word);
// isHttpLine: the line is plainly HTTP, never POP3: a request line
// ("POST / HTTP/1.1": a method, a target and an HTTP version) or a header
// line ("Host: 127.0.0.1:110": a name without blanks directly followed by
// ':'). A line whose first word is a POP3 command never is.
bool isHttpLine(std::string_view line);

// ClientGate judges what a client sends before its login was accepted.
// Any local program can reach the proxy's port, a web browser included: a
// page can make it post a form whose text holds POP3 commands, after the
// request line and headers. A line that is plainly HTTP ends the
// connection at once, and so does the kMaxUnknown-th command the proxy
// does not know, as mail servers do:
//
//   ClientGate gate;
//   if (gate.take(line) != ClientGate::Verdict::Go) ... answer "-ERR", log once, close
class ClientGate {
 public:
  static constexpr int kMaxUnknown = 10;
  enum class Verdict { Go, Http, TooManyUnknown };
  // take judges one command line (with at least one word).
  Verdict take(std::string_view line);

 private:
  int unknown_ = 0;
};

// MsgSizes: message sizes from LIST replies, for message numbers 0 to 2047;
// every other number has no known size (0).
class MsgSizes {
 public:
  static constexpr int kCount = 2048;
  // setMsgLength records one LIST line "number size" (trimmed, two decimal
  // numbers separated by blanks); false, nothing recorded, for any other
  // line or a number outside 0..2047.
  bool setMsgLength(std::string_view line);
  // sizeOf: the recorded size, 0 when unknown or out of range.
  int32_t sizeOf(int n) const { return n >= 0 && n < kCount ? msgLen_[size_t(n)] : 0; }

 private:
  std::array<int32_t, kCount> msgLen_{};
};

// MultilineCollector collects one multi-line reply of the server.
class MultilineCollector {
 public:
  enum class State {
    Incomplete,  // more lines needed
    Complete,    // text() is the whole reply, each line ended by CR LF
    ErrReply,    // the status line began "-ERR": send it alone
    TooLarge,    // the reply passed maxBytes; nothing can be sent whole
  };
  static constexpr size_t kDefaultMax = size_t(256) << 20;

  // command: RETR, TOP, LIST, UIDL, EUIDL or XLST (upper case). expected:
  // for RETR, the size LIST gave the message (0 = unknown): a "." line ends
  // a RETR only once the reply is longer than expected - 3. sizes: for LIST,
  // where the reply's lines are recorded (may be null).
  MultilineCollector(std::string command, int32_t expected = 0, MsgSizes* sizes = nullptr,
                     size_t maxBytes = kDefaultMax);

  State addStatus(std::string_view line);
  State addLine(std::string_view line);
  State state() const { return state_; }
  const std::string& text() const { return buf_; }
  std::string& text() { return buf_; }
  // lines counts the lines after the status line.
  size_t lines() const { return lines_; }

 private:
  std::string cmd_;
  int32_t expected_;
  MsgSizes* sizes_;
  size_t max_;
  std::string buf_;
  size_t lines_ = 0;
  State state_ = State::Incomplete;
};

// ReplyParser feeds raw bytes into a collector (for tests and the
// benchmark; the session reads lines with a time limit instead). The lines
// after the status line end at CR LF or LF only, as in the session.
class ReplyParser {
 public:
  explicit ReplyParser(MultilineCollector& c) : c_(c) {}
  // feed returns the collector's state after the bytes' complete lines.
  MultilineCollector::State feed(std::string_view bytes);

 private:
  MultilineCollector& c_;
  platform::LineBuffer lines_;
  bool haveStatus_ = false;
};

}  // namespace email::pop3proxy

#endif  // EMAIL_POP3PROXY_POP3RELAY_H
