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
//   m.subject; m.from; m.to; m.cc; m.root.body; m.root.subParts;
//   LineReader lines(m.root.body);
//   for (Line l; lines.next(l);) use(l.text, l.end);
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
  std::vector<std::string_view> headerEnds;  // the line end after each header line, as received
  std::string_view body;                    // its own body lines, line ends included: a view into the raw text
  std::vector<MimePart> subParts;
  bool uuMark = false;  // a body line reads "begin <octal mode> <name>"
};

struct MimeMessage {
  // Nesting of multipart and message parts deeper than this is not taken
  // apart: the deeper lines are plain body lines of the last part.
  static constexpr int kMaxDepth = 32;
  // Raw messages longer than this are refused.
  static constexpr size_t kMaxRawSize = 64u * 1024 * 1024;
  // A line longer than this is cut to its first kMaxLineLength bytes (the
  // rest of that line is dropped); a header line with its continuations is
  // cut the same way. Real mail never comes near it.
  static constexpr size_t kMaxLineLength = 1024u * 1024;
  // Header lines beyond this many in one message are dropped, and parts
  // beyond this many are not split off: their lines stay body lines of the
  // part that holds them.
  static constexpr size_t kMaxHeaderLines = 100000;
  static constexpr size_t kMaxParts = 10000;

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

// One line of a text: its bytes (cut to kMaxLineLength) and the line end
// that followed it ("\r\n", "\n", "\r", or empty for a last line without
// one).
struct Line {
  std::string_view text;
  std::string_view end;
};

// LineReader walks a text line by line, cutting at CR LF, lone LF or lone
// CR; a final line end adds no empty last line. Nothing is copied.
class LineReader {
 public:
  explicit LineReader(std::string_view text, size_t begin = 0) : text_(text), pos_(begin) {}
  bool next(Line& line);
  // pos: where the next line begins.
  size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_;
};

// trimControls trims blanks and control characters (codes up to 32) at both ends.
std::string_view trimControls(std::string_view s);

}  // namespace qvext

#endif  // QVEXT_MIMEMESSAGE_H
