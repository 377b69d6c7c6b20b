// ImapProtocol.h - the IMAP4rev1 wire format, without any socket: framing of
// server responses (lines and the literals inside them), parsing of one
// response into its parts, and the quoting of command arguments.
//
//   ImapFramer framer;
//   framer.feed(bytes);                       // as they arrive
//   std::string raw;
//   while (framer.next(raw) == ImapFramer::Result::Ready) {
//     std::string why;
//     auto r = parseResponse(raw, why);       // nullopt: why says what was wrong
//   }
//
// Limits: a response's text outside literals is at most maxText bytes, a
// literal at most maxLiteral bytes, lists nest at most kMaxDepth deep. A
// response over a limit is refused (Result::TooLong) before its bytes are
// kept. The parser refuses a response of more values than kMaxValuesAlways
// plus one for every 8 bytes, so that its memory stays within a small
// multiple of the response's size.
#ifndef EMAIL_IMAP_IMAPPROTOCOL_H
#define EMAIL_IMAP_IMAPPROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace email::imap {

// ImapFramer cuts the server's byte stream into whole responses. A
// response is a line; a line that ends in "{n}" is followed by n bytes of
// literal and then goes on. Lines end in CR LF (a bare LF is taken too).
class ImapFramer {
 public:
  static constexpr size_t kDefaultMaxText = 1024 * 1024;
  static constexpr size_t kDefaultMaxLiteral = 64 * 1024 * 1024;

  enum class Result { Incomplete, Ready, TooLong };

  explicit ImapFramer(size_t maxText = kDefaultMaxText, size_t maxLiteral = kDefaultMaxLiteral)
      : maxText_(maxText), maxLiteral_(maxLiteral) {}

  void feed(std::string_view bytes);
  // next gives the next whole response in raw (its final line end removed,
  // the line ends before literals kept). TooLong stays TooLong: the stream
  // cannot be resynchronised.
  Result next(std::string& raw);
  // next without a copy: raw views the framer's buffer and stays valid
  // until the next feed or release.
  Result next(std::string_view& raw);
  // release gives back the buffer's memory when it holds nothing pending
  // (after a large response).
  void release();
  // buffered: bytes held that belong to no whole response yet.
  size_t buffered() const { return buf_.size() - start_; }

 private:
  std::string buf_;
  size_t start_ = 0;      // first byte of the current response
  size_t lineStart_ = 0;  // first byte of the current line of it
  size_t scan_ = 0;       // bytes before this hold no line end of the current line
  size_t literals_ = 0;   // literal bytes inside the current response so far
  size_t maxText_;
  size_t maxLiteral_;
  bool broken_ = false;
};

// ImapValue: one item of a response: an atom (flags such as \Seen and
// fetch items such as BODY[HEADER] are atoms), a string (quoted or
// literal), NIL, or a parenthesised list.
struct ImapValue {
  enum class Kind { Atom, String, Nil, List };
  Kind kind = Kind::Atom;
  std::string text;
  std::vector<ImapValue> items;

  // is: an atom equal to a, compared without case.
  bool is(std::string_view a) const;
  bool isList() const { return kind == Kind::List; }
  // number: the atom read as an unsigned 32-bit number.
  std::optional<uint32_t> number() const;
};

struct ImapResponse {
  enum class Kind { Untagged, Tagged, Continuation };
  Kind kind = Kind::Untagged;
  std::string tag;          // tagged responses
  std::string status;       // "OK", "NO", "BAD", "BYE", "PREAUTH" (upper case); empty for data
  std::string code;         // the response code inside [ ] of a status, without the brackets
  std::string text;         // the text of a status or of a continuation
  std::optional<uint32_t> number;  // "* 4 EXISTS": 4
  std::string name;         // the data name in upper case: EXISTS, EXPUNGE, FETCH, CAPABILITY, LIST ...
  std::vector<ImapValue> data;     // the values after the name

  bool isStatus() const { return !status.empty(); }
};

// kMaxDepth: how deep lists may nest in one response.
constexpr int kMaxDepth = 32;
// A response holds at most kMaxValuesAlways values plus one for every 8 of
// its bytes.
constexpr size_t kMaxValuesAlways = 4096;

// parseResponse parses one framed response; nullopt with why set when the
// text is not a response.
std::optional<ImapResponse> parseResponse(std::string_view raw, std::string& why);

// fetchItem: in the list of a FETCH response, the value after the item
// name (compared without case), or nullptr.
const ImapValue* fetchItem(const ImapResponse& r, std::string_view item);
ImapValue* fetchItem(ImapResponse& r, std::string_view item);

// capabilities: the capability names of a CAPABILITY response or of a
// "CAPABILITY ..." response code, upper case.
std::set<std::string> capabilitiesOf(const ImapResponse& r);

// ImapArg: one command argument as sent: quoted text, or a literal whose
// bytes follow once the server has invited them.
struct ImapArg {
  bool literal = false;
  std::string text;  // the quoted form, or the literal's bytes
};

// ArgError: why a value cannot be sent at all.
enum class ArgError { None, LineBreakOrNul };

// astring makes an argument of a value: a quoted string (backslash and
// double quote escaped) for 7-bit text, a literal for 8-bit text; a value
// holding CR, LF or NUL is refused.
ArgError astring(std::string_view value, ImapArg& out);

}  // namespace email::imap

#endif  // EMAIL_IMAP_IMAPPROTOCOL_H
