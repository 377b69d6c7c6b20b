// Message.h - the engine's RFC 822 message: header lines kept as they came,
// the body kept as raw bytes.
//
// Header fields stay byte for byte and in order, held as one text (each field
// followed by CR LF) with the offset of each field: a header of many tiny
// lines costs little more than its own bytes, and every change of the header
// is one pass over it. A folded field keeps its continuation lines, joined by
// CR LF whatever line ends the source had. A header line without a colon (a
// POP3 status line such as "+OK 120 octets", or a training sample of bare
// words) is kept as a field whose whole text is its name; it matches no
// header name. The text is always written with CR LF.
//
//   email::util::Message msg = email::util::Message::parse(raw);
//   auto from = msg.getHeaderJoined("From", ";");        // nullopt when absent
//   msg.setHeader("Subject", "SPAM: hello");
//   std::string wire = msg.toString();
#ifndef EMAIL_UTIL_MESSAGE_H
#define EMAIL_UTIL_MESSAGE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace email::util {

// MessagingError: the message cannot deliver what was asked (its source is
// gone, a store failed).
class MessagingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// MessageRemovedError: the message was expunged from its folder meanwhile.
class MessageRemovedError : public MessagingError {
 public:
  using MessagingError::MessagingError;
};

// MissingValueError: a value that an operation needs is absent.
class MissingValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Message {
 public:
  Message() = default;
  virtual ~Message() = default;
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;
  Message(Message&&) = default;
  Message& operator=(Message&&) = default;

  // parse reads a raw text with CR LF, LF or CR line ends: header lines up to
  // the first empty line, the rest as the body (kept as it stands). A text
  // without an empty line is all header. Fails (std::length_error) only for a
  // header of 4 GiB or more, far beyond what any reader here accepts.
  static Message parse(std::string_view raw);
  // bodyOffset: where parse finds the body of raw (after the header's empty
  // line), or raw.size() when it has none.
  static size_t bodyOffset(std::string_view raw);

  // headerCount: how many header fields there are.
  size_t headerCount() const { return starts_.size(); }
  // headerLine: field i as stored (continuation lines joined by CR LF, no
  // final line end); valid until the header changes.
  std::string_view headerLine(size_t i) const;

  // getHeader: the values of every field of that name (compared without
  // case), in order. A value is the text after the colon without the blanks,
  // tabs, CRs and LFs right after the colon; continuation lines stay.
  virtual std::vector<std::string> getHeader(std::string_view name) const;
  // getFirstHeader: the first value, or nullopt.
  std::optional<std::string> getFirstHeader(std::string_view name) const;
  // getHeaderJoined: every value joined by sep, or nullopt when there is none.
  std::optional<std::string> getHeaderJoined(std::string_view name, std::string_view sep) const;

  // getDecodedSubject: the first Subject with line breaks (and the blanks and
  // tabs after them) made one blank and RFC 2047 words decoded, as
  // Windows-1252 bytes (characters outside it become '?'); the value as it
  // stands when decoding fails; nullopt when there is no Subject.
  std::optional<std::string> getDecodedSubject() const;
  // getDecodedSubjectUnits: the same as UTF-16 code units; bytes outside
  // encoded words map to the code unit of the same value.
  std::optional<std::u16string> getDecodedSubjectUnits() const;

  // setHeader replaces the first field of that name in place (the others of
  // that name are removed, in the same pass) or appends one. value may hold
  // CR LF + blank folds.
  void setHeader(std::string_view name, std::string_view value);
  // addHeader appends a field as the last header line.
  void addHeader(std::string_view name, std::string_view value);
  // removeHeader removes every field of that name.
  void removeHeader(std::string_view name);
  // insertHeaderLine puts a whole field text at index (clamped to the end).
  void insertHeaderLine(size_t index, std::string line);
  // lastHeaderIndex: the position of the last field of that name.
  std::optional<size_t> lastHeaderIndex(std::string_view name) const;

  // hasStatusLine: the first header line is a POP3 status line ("+OK").
  bool hasStatusLine() const;

  const std::string& body() const { return body_; }
  void setBody(std::string body) { body_ = std::move(body); }
  // getSize: the body's size in bytes as stored.
  virtual std::optional<int64_t> getSize() const { return static_cast<int64_t>(body_.size()); }

  // headerText: every header line followed by CR LF.
  const std::string& headerText() const { return head_; }
  // toString: the header lines, an empty line and the body, all with CR LF
  // line ends (a bare LF or CR in the body becomes CR LF).
  virtual std::string toString() const;

  // fieldName: the name part of a whole field text (before the first colon,
  // trailing blanks and tabs dropped); nullopt when the line has no colon.
  static std::optional<std::string_view> fieldName(std::string_view line);
  // fieldValue: the value part as getHeader gives it ("" without a colon).
  static std::string fieldValue(std::string_view line);

 private:
  // fieldEnd: where field i ends in head_ (before its CR LF).
  size_t fieldEnd(size_t i) const { return (i + 1 < starts_.size() ? starts_[i + 1] : head_.size()) - 2; }
  // rebuild writes the header anew in one pass: field i is dropped when
  // replace(i) gives nullopt, else written as the text it gives (the
  // view may be the field itself).
  template <class Replace>
  void rebuild(Replace&& replace);
  void pushField(std::string_view field);
  std::optional<size_t> firstHeaderIndex(std::string_view name) const;

  std::string head_;              // every field followed by CR LF
  std::vector<uint32_t> starts_;  // where each field begins in head_
  std::string body_;
};

// equalsIgnoreCase compares ASCII letters without case, other bytes exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace email::util

#endif  // EMAIL_UTIL_MESSAGE_H
