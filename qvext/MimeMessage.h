// MimeMessage.h - the line-based MIME splitter the rules work on.
//
// A raw message is cut into lines (at CR LF, lone LF or lone CR) and taken
// apart into a tree of parts. The splitter follows the rules' own reading
// of MIME rather than the RFC: a sub-part ends at the first line that begins
// with "--" + boundary, lines after the closing boundary are the multipart's
// own body, a MESSAGE part has one sub-part made of its body, and header
// lines continue on lines that begin with a blank, TAB, '"', ':' or '='.
//
//   qvext::MimeMessage m = qvext::MimeMessage::parse(raw);
//   m.subject; m.from; m.to; m.cc; m.root.bodyLines; m.root.subParts;
#ifndef QVEXT_MIMEMESSAGE_H
#define QVEXT_MIMEMESSAGE_H

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvext {

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MimePart {
  std::vector<std::string> headerLines;     // joined header lines
  std::string primaryType = "TEXT";         // upper case
  std::string encoding = "7BIT";            // upper case
  std::string boundary;
  std::vector<std::string_view> bodyLines;  // views into the message's raw text
  std::vector<MimePart> subParts;
  bool uuMark = false;  // a body line reads "begin <octal mode> <name>"
};

struct MimeMessage {
  // Nesting of multipart and message parts deeper than this is not taken
  // apart: the deeper lines are plain body lines of the last part.
  static constexpr int kMaxDepth = 32;
  // Raw messages longer than this are refused.
  static constexpr size_t kMaxRawSize = 64u * 1024 * 1024;

  MimePart root;
  std::string subject;                   // decoded, last occurrence
  std::string from;                      // decoded, last occurrence
  std::vector<std::string> to;           // decoded pieces
  std::vector<std::string> cc;           // decoded pieces
  std::vector<std::string> otherHeaders; // whole lines, in order

  // parse takes the raw text apart (a first line beginning "+OK" is
  // dropped). The raw text must outlive the result. Throws ParseError.
  static MimeMessage parse(std::string_view raw);
};

// splitLines cuts text at CR LF, lone LF or lone CR; a final line end adds
// no empty last line.
std::vector<std::string_view> splitLines(std::string_view text);

// trimControls trims blanks and control characters (codes up to 32) at both ends.
std::string_view trimControls(std::string_view s);

}  // namespace qvext

#endif  // QVEXT_MIMEMESSAGE_H
