#include "email/pop3proxy/Pop3Relay.h"

namespace email::pop3proxy {

namespace {

bool isWordBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// parseDecimal: 1 to 9 digits (fits a 32-bit integer), else -1.
int32_t parseDecimal(std::string_view s) {
  if (!allDigits(s) || s.size() > 9) return -1;
  int32_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isWordBreak(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isWordBreak(line[i])) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::string_view firstWord(std::string_view line) {
  size_t start = 0;
  while (start < line.size() && isWordBreak(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !isWordBreak(line[end])) ++end;
  return line.substr(start, end - start);
}

std::string upperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

int parseMsgNumber(std::string_view word) { return parseDecimal(word); }

bool isPop3Command(std::string_view word) {
  static constexpr std::string_view kCommands[] = {
      "USER", "PASS", "APOP", "AUTH", "QUIT", "STAT", "LIST", "RETR", "DELE", "NOOP", "RSET",
      "TOP", "UIDL", "CAPA", "STLS", "UTF8", "LANG", "LAST", "XTND", "EUIDL", "XLST",
  };
  for (std::string_view c : kCommands)
    if (word == c) return true;
  return false;
}

namespace {

// isTokenChar: a byte of an HTTP method or header name.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isTokenChar(c)) return false;
  return true;
}

// isHttpVersion: "HTTP/" and a version, "1.1" or "2" (letters in any case).
bool isHttpVersion(std::string_view w) {
  if (w.size() < 6 || upperAscii(w.substr(0, 5)) != "HTTP/") return false;
  std::string_view v = w.substr(5);
  size_t dot = v.find('.');
  if (dot == std::string_view::npos) return allDigits(v);
  return allDigits(v.substr(0, dot)) && allDigits(v.substr(dot + 1));
}

}  // namespace

bool isHttpLine(std::string_view line) {
  std::string_view first = firstWord(line);
  if (first.empty() || isPop3Command(upperAscii(first))) return false;
  // A header line: its name starts the line and ends at the colon.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && isToken(line.substr(0, colon))) return true;
  // A request line: method, target, version (read in place: a target may
  // be long).
  if (!isToken(first)) return false;
  auto after = [&line](std::string_view word) { return line.substr(size_t(word.data() + word.size() - line.data())); };
  std::string_view target = firstWord(after(first));
  if (target.empty()) return false;
  std::string_view version = firstWord(after(target));
  return isHttpVersion(version) && firstWord(after(version)).empty();
}

ClientGate::Verdict ClientGate::take(std::string_view line) {
  if (isHttpLine(line)) return Verdict::Http;
  if (!isPop3Command(upperAscii(firstWord(line))) && ++unknown_ >= kMaxUnknown) return Verdict::TooManyUnknown;
  return Verdict::Go;
}

bool MsgSizes::setMsgLength(std::string_view line) {
  // The two numbers are read where they stand, and no further than a
  // number can go: a server's line is never cut into words.
  size_t i = 0;
  auto skipBreaks = [&] {
    while (i < line.size() && isWordBreak(line[i])) ++i;
  };
  auto number = [&] {
    skipBreaks();
    size_t start = i;
    while (i < line.size() && !isWordBreak(line[i]) && i - start < 10) ++i;
    return parseDecimal(line.substr(start, i - start));
  };
  int32_t n = number();
  if (n < 0) return false;
  int32_t size = number();
  if (size < 0) return false;
  skipBreaks();
  if (i != line.size() || n >= kCount) return false;
  msgLen_[size_t(n)] = size;
  return true;
}

MultilineCollector::MultilineCollector(std::string command, int32_t expected, MsgSizes* sizes, size_t maxBytes)
    : cmd_(std::move(command)), expected_(expected), sizes_(sizes), max_(maxBytes) {}

MultilineCollector::State MultilineCollector::addStatus(std::string_view line) {
  buf_.clear();
  lines_ = 0;
  if (startsWith(line, "-ERR")) {
    buf_.assign(line);
    buf_ += "\r\n";
    return state_ = State::ErrReply;
  }
  buf_.reserve(50000);
  buf_.append(line);
  buf_ += "\r\n";
  return state_ = State::Incomplete;
}

MultilineCollector::State MultilineCollector::addLine(std::string_view line) {
  if (state_ != State::Incomplete) return state_;
  bool dot = line == ".";
  if (!dot && sizes_ && startsWith(cmd_, "LIST")) sizes_->setMsgLength(line);
  if (buf_.size() + line.size() + 2 > max_) return state_ = State::TooLarge;
  buf_.append(line);
  buf_ += "\r\n";
  ++lines_;
  if (!dot) return state_;
  if (cmd_ != "RETR") return state_ = State::Complete;
  // A lone "." inside a message that LIST said is longer stays in it.
  if (int64_t(buf_.size()) > int64_t(expected_) - 3) return state_ = State::Complete;
  return state_;
}

MultilineCollector::State ReplyParser::feed(std::string_view bytes) {
  lines_.feed(bytes);
  std::string line;
  // The status line ends like any reply line; the lines after it end at
  // CR LF or LF only (a bare CR inside a message is a byte of its line).
  while (c_.state() == MultilineCollector::State::Incomplete &&
         lines_.next(line, haveStatus_ ? platform::LineEnds::Lf : platform::LineEnds::Any)) {
    if (!haveStatus_) {
      haveStatus_ = true;
      c_.addStatus(line);
    } else {
      c_.addLine(line);
    }
  }
  return c_.state();
}

}  // namespace email::pop3proxy
