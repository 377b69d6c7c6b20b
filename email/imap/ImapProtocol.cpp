/*
 * Cuts the server's byte stream into responses and parses each one. ImapFramer::feed appends to
 * one buffer, and next looks for line ends, jumping over the bytes of any literal announced by a
 * "{n}" at a line's end, then hands out the whole response as a view of that buffer. parseResponse
 * reads the tag, an optional message number and the status or data name, and leaves the values to
 * Parser, a recursive reader bounded in depth and in value count. astring works the other way,
 * turning a value into a command argument.
 */
#include "email/imap/ImapProtocol.h"

#include "common/Cp1252.h"

namespace email::imap {

namespace {

using common::equalsNoCase;

// literalAtEnd: n when the line ends in "{n}" or "{n+}".
std::optional<uint64_t> literalAtEnd(std::string_view line) {
  // e.g. "BODY[] {15}" gives 15 and "{3+}" gives 3; a line not ending in '}' gives nothing.
  if (line.empty() || line.back() != '}') return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(open + 1, line.size() - open - 2);
  if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
  // At most 12 digits keeps n under 10^12, far from overflowing 64 bits.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

// Reads values from one response by index i_; every failure writes its reason into the caller's
// why and returns false, and the caller stops at once.
class Parser {
 public:
  // Every value costs far more than the bytes it is written in; a response
  // holds at most one value for every 8 of its bytes (and a few thousand
  // in any case), so that what it takes stays a small multiple of its size.
  Parser(std::string_view s, std::string& why) : s_(s), why_(why), valuesLeft_(kMaxValuesAlways + s.size() / 8) {}

  bool atEnd() const { return i_ >= s_.size(); }
  void skipBlanks() {
    while (i_ < s_.size() && s_[i_] == ' ') ++i_;
  }
  // word: the text up to the next blank (or the end).
  std::string_view word() {
    size_t b = i_;
    while (i_ < s_.size() && s_[i_] != ' ') ++i_;
    return s_.substr(b, i_ - b);
  }
  std::string_view rest() {
    std::string_view r = i_ < s_.size() ? s_.substr(i_) : std::string_view();
    i_ = s_.size();
    return r;
  }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void take() { ++i_; }
  size_t pos() const { return i_; }
  std::string_view from(size_t b) const { return s_.substr(b, i_ - b); }
  bool findAndSkip(char c) {
    size_t at = s_.find(c, i_);
    if (at == std::string_view::npos) return false;
    i_ = at + 1;
    return true;
  }

  bool values(std::vector<ImapValue>& out) {
    for (;;) {
      skipBlanks();
      if (atEnd()) return true;
      ImapValue v;
      if (!value(v, 0)) return false;
      out.push_back(std::move(v));
    }
  }

 private:
  bool fail(const char* why) {
    why_ = why;
    return false;
  }

  // Each value, a list included, spends one from the budget before its first character picks the
  // kind; callers reach here only with i_ inside the text.
  bool value(ImapValue& v, int depth) {
    if (valuesLeft_ == 0) return fail("too many items for the size of the response");
    --valuesLeft_;
    char c = s_[i_];
    if (c == '(') return list(v, depth + 1);
    if (c == '"') return quoted(v);
    if (c == '{') return literal(v);
    if (c == ')') return fail("unexpected ')'");
    return atom(v);
  }

  bool list(ImapValue& v, int depth) {
    // depth is 1 for the outermost list, so the 33rd nested '(' fails.
    if (depth > kMaxDepth) return fail("lists nested too deep");
    v.kind = ImapValue::Kind::List;
    ++i_;
    for (;;) {
      skipBlanks();
      if (atEnd()) return fail("unclosed list");
      if (s_[i_] == ')') {
        ++i_;
        return true;
      }
      ImapValue item;
      if (!value(item, depth)) return false;
      v.items.push_back(std::move(item));
    }
  }

  bool quoted(ImapValue& v) {
    v.kind = ImapValue::Kind::String;
    ++i_;
    for (;;) {
      if (atEnd()) return fail("unclosed quoted string");
      char c = s_[i_++];
      if (c == '"') return true;
      if (c == '\r' || c == '\n') return fail("line end inside a quoted string");
      if (c == '\\') {
        if (atEnd()) return fail("unclosed quoted string");
        c = s_[i_++];
      }
      v.text.push_back(c);
    }
  }

  bool literal(ImapValue& v) {
    size_t close = s_.find('}', i_);
    if (close == std::string_view::npos) return fail("unclosed literal length");
    auto n = literalAtEnd(s_.substr(i_, close + 1 - i_));
    if (!n) return fail("bad literal length");
    i_ = close + 1;
    if (peek('\r')) ++i_;
    if (!peek('\n')) return fail("literal length not at a line end");
    ++i_;
    if (*n > s_.size() - i_) return fail("literal shorter than announced");
    v.kind = ImapValue::Kind::String;
    v.text.assign(s_.substr(i_, size_t(*n)));
    i_ += size_t(*n);
    return true;
  }

  bool atom(ImapValue& v) {
    size_t b = i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      // An atom ends where another value could begin, so "A(B)" reads as atom A followed by a
      // list.
      if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{') break;
      if (c == '\r' || c == '\n') return fail("unexpected line end");
      if (c == '[') {
        // A section such as BODY[HEADER.FIELDS (FROM)] runs to its ']'.
        size_t close = s_.find(']', i_);
        if (close == std::string_view::npos) return fail("unclosed '['");
        i_ = close + 1;
        continue;
      }
      ++i_;
    }
    if (i_ == b) return fail("empty item");
    v.text.assign(s_.substr(b, i_ - b));
    v.kind = equalsNoCase(v.text, "NIL") ? ImapValue::Kind::Nil : ImapValue::Kind::Atom;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::string& why_;
  size_t valuesLeft_;
};

}  // namespace

// ---------------------------------------------------------------- framing

void ImapFramer::feed(std::string_view bytes) {
  // With everything handed out, the buffer is emptied and the offsets shifted back; otherwise the
  // consumed front is erased only once it is over 64 KiB and over half the buffer, so erasing
  // stays rare.
  if (start_ > 0 && start_ == buf_.size()) {
    buf_.clear();
    lineStart_ -= start_;
    scan_ -= start_;
    start_ = 0;
  } else if (start_ > 65536 && start_ * 2 > buf_.size()) {
    buf_.erase(0, start_);
    lineStart_ -= start_;
    scan_ -= start_;
    start_ = 0;
  }
  buf_.append(bytes);
}

void ImapFramer::release() {
  if (start_ != buf_.size()) return;
  std::string().swap(buf_);
  start_ = lineStart_ = scan_ = 0;
}

ImapFramer::Result ImapFramer::next(std::string& raw) {
  std::string_view view;
  Result r = next(view);
  if (r == Result::Ready) raw.assign(view);
  return r;
}

ImapFramer::Result ImapFramer::next(std::string_view& raw) {
  // After a limit was passed the stream's position is unknown, so this state never clears.
  if (broken_) return Result::TooLong;
  for (;;) {
    // scan_ lies past the buffer while a literal's bytes are still arriving.
    if (scan_ > buf_.size()) return Result::Incomplete;  // inside a literal
    size_t lf = buf_.find('\n', scan_);
    // Bytes of the response so far, through the line end if one was found, minus its literal
    // bytes; the +2 leaves room for CR LF.
    size_t textSoFar = (lf == std::string::npos ? buf_.size() : lf + 1) - start_ - literals_;
    if (textSoFar > maxText_ + 2) {
      broken_ = true;
      return Result::TooLong;
    }
    if (lf == std::string::npos) {
      scan_ = buf_.size();
      return Result::Incomplete;
    }
    size_t end = lf;
    // The CR is dropped only when it lies within the current line, never one that ends a literal's
    // bytes.
    if (end > lineStart_ && buf_[end - 1] == '\r') --end;
    auto n = literalAtEnd(std::string_view(buf_).substr(lineStart_, end - lineStart_));
    if (n) {
      // One literal and the sum of a response's literals are both held to maxLiteral_: with a
      // limit of 10, two literals of 6 fail at the second, as 12 > 10.
      if (*n > maxLiteral_ || literals_ + *n > maxLiteral_) {
        broken_ = true;
        return Result::TooLong;
      }
      literals_ += size_t(*n);
      // The literal's bytes after the LF are skipped unread; the same response goes on with a new
      // line right after them, which may lie past the buffer's end.
      lineStart_ = lf + 1 + size_t(*n);
      scan_ = lineStart_;
      continue;
    }
    raw = std::string_view(buf_).substr(start_, end - start_);
    start_ = lineStart_ = scan_ = lf + 1;
    literals_ = 0;
    return Result::Ready;
  }
}

// ---------------------------------------------------------------- parsing

bool ImapValue::is(std::string_view a) const { return kind == Kind::Atom && equalsNoCase(text, a); }

std::optional<uint32_t> ImapValue::number() const {
  // More than 10 digits cannot fit 32 bits; 10 digits are read in 64 bits and checked, so
  // 4294967295 passes and 4294967296 does not.
  if (kind != Kind::Atom || text.empty() || text.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
  }
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return uint32_t(n);
}

std::optional<ImapResponse> parseResponse(std::string_view raw, std::string& why) {
  ImapResponse r;
  if (!raw.empty() && raw[0] == '+') {
    r.kind = ImapResponse::Kind::Continuation;
    raw.remove_prefix(1);
    if (!raw.empty() && raw[0] == ' ') raw.remove_prefix(1);
    r.text.assign(raw);
    return r;
  }
  Parser p(raw, why);
  std::string_view tag = p.word();
  if (tag.empty()) {
    why = "empty response";
    return std::nullopt;
  }
  if (tag == "*") {
    r.kind = ImapResponse::Kind::Untagged;
  } else {
    r.kind = ImapResponse::Kind::Tagged;
    r.tag.assign(tag);
  }
  p.skipBlanks();
  std::string_view first = p.word();
  if (first.empty()) {
    why = "response without content";
    return std::nullopt;
  }
  ImapValue num;
  num.text.assign(first);
  // Only untagged responses carry a number, as in "* 4 EXPUNGE"; a number after a tag is read as
  // the name and then refused as a missing status.
  if (r.kind == ImapResponse::Kind::Untagged && num.number()) {
    r.number = num.number();
    p.skipBlanks();
    first = p.word();
    if (first.empty()) {
      why = "number without a name";
      return std::nullopt;
    }
  }
  std::string word = common::asciiUpper(first);
  bool isStatus = word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH";
  if (isStatus && !r.number) {
    r.status = word;
    if (p.peek(' ')) p.take();
    // The code runs from '[' to the first ']': "[TRYCREATE] Mailbox ..." gives code TRYCREATE and
    // the rest as text.
    if (p.peek('[')) {
      p.take();
      size_t b = p.pos();
      if (!p.findAndSkip(']')) {
        why = "unclosed response code";
        return std::nullopt;
      }
      std::string_view code = p.from(b);
      r.code.assign(code.substr(0, code.size() - 1));
      if (p.peek(' ')) p.take();
    }
    r.text.assign(p.rest());
    return r;
  }
  if (r.kind == ImapResponse::Kind::Tagged) {
    why = "tagged response without a status";
    return std::nullopt;
  }
  r.name = word;
  if (!p.values(r.data)) return std::nullopt;
  return r;
}

const ImapValue* fetchItem(const ImapResponse& r, std::string_view item) {
  if (r.name != "FETCH" || r.data.empty() || !r.data[0].isList()) return nullptr;
  const auto& items = r.data[0].items;
  // The list is read as name and value pairs; the first matching name wins and a lone trailing
  // name is ignored.
  for (size_t i = 0; i + 1 < items.size(); i += 2)
    if (items[i].is(item)) return &items[i + 1];
  return nullptr;
}

ImapValue* fetchItem(ImapResponse& r, std::string_view item) {
  return const_cast<ImapValue*>(fetchItem(static_cast<const ImapResponse&>(r), item));
}

std::set<std::string> capabilitiesOf(const ImapResponse& r) {
  std::set<std::string> caps;
  if (r.name == "CAPABILITY") {
    for (const auto& v : r.data)
      if (v.kind == ImapValue::Kind::Atom) caps.insert(common::asciiUpper(v.text));
    return caps;
  }
  std::string code = common::asciiUpper(r.code);
  // A prefix test; 11 is the length of "CAPABILITY ", and empty names between doubled blanks are
  // skipped below.
  if (code.rfind("CAPABILITY ", 0) != 0) return caps;
  size_t i = 11;
  while (i < code.size()) {
    size_t sp = code.find(' ', i);
    if (sp == std::string::npos) sp = code.size();
    if (sp > i) caps.insert(code.substr(i, sp - i));
    i = sp + 1;
  }
  return caps;
}

ArgError astring(std::string_view value, ImapArg& out) {
  bool eightBit = false;
  for (unsigned char c : value) {
    // A CR or LF would end the command line early, so "pw\r\nQ2 DELETE INBOX" would reach the
    // server as a second command; such values are refused, not encoded.
    if (c == '\r' || c == '\n' || c == 0) return ArgError::LineBreakOrNul;
    if (c >= 0x80) eightBit = true;
  }
  out = ImapArg();
  // Any byte of 0x80 or above sends the whole value raw as a literal.
  if (eightBit) {
    out.literal = true;
    out.text.assign(value);
    return ArgError::None;
  }
  out.text.reserve(value.size() + 2);
  out.text.push_back('"');
  for (char c : value) {
    if (c == '\\' || c == '"') out.text.push_back('\\');
    out.text.push_back(c);
  }
  out.text.push_back('"');
  return ArgError::None;
}

}  // namespace email::imap
