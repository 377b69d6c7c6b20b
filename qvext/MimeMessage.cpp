// MimeMessage.cpp - line split, header joining, part tree.
#include "qvext/MimeMessage.h"

#include <array>

#include "common/Cp1252.h"
#include "qvext/Rfc2047.h"

namespace qvext {
namespace {

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Besides blank or tab, a line starting with '"', ':' or '=' also joins the header line before it.
bool continuesHeader(std::string_view line) {
  if (line.empty()) return false;
  char c = line[0];
  return c == ' ' || c == '\t' || c == '"' || c == ':' || c == '=';
}

// appendCut appends text to a header line, which stays within the line bound.
void appendCut(std::string& line, std::string_view text) {
  // Keeps a joined header within kMaxLineLength: with kMaxLineLength − 3 bytes already held, only
  // 3 more are appended.
  if (line.size() >= MimeMessage::kMaxLineLength) return;
  line.append(text.substr(0, MimeMessage::kMaxLineLength - line.size()));
}

// One state for the whole recursion, so the part and header-line bounds count across the whole
// message, not per part.
struct ParseState {
  std::string_view raw;
  size_t parts = 1;        // the root
  size_t headerLines = 0;  // in all parts
};

// Header lines of a part: the lines before the first empty line, with
// continuation lines joined by one blank; each with the line end of its last
// line. Returns the offset of the first body line.
size_t readHeader(ParseState& st, size_t begin, size_t end, MimePart& part) {
  // The reader sees only text before end, so a sub-part's header cannot run past its boundary.
  LineReader reader(st.raw.substr(0, end), begin);
  bool dropping = false;  // past the bound on header lines
  for (Line line; reader.next(line);) {
    if (line.text.empty()) break;
    if (continuesHeader(line.text) && !part.headerLines.empty()) {
      // The continuation of a dropped line is dropped too, not appended to the last line kept.
      if (dropping) continue;
      size_t k = 0;
      while (k < line.text.size() && isBlankOrTab(line.text[k])) ++k;
      appendCut(part.headerLines.back(), " ");
      appendCut(part.headerLines.back(), line.text.substr(k));
      part.headerEnds.back() = line.end;
    } else if (st.headerLines < MimeMessage::kMaxHeaderLines) {
      ++st.headerLines;
      part.headerLines.emplace_back(line.text);
      part.headerEnds.push_back(line.end);
      dropping = false;
    } else {
      dropping = true;
    }
  }
  // The offset after the empty line, or end when there is none.
  return reader.pos();
}

std::string_view afterColon(std::string_view line) {
  size_t c = line.find(':');
  return c == std::string_view::npos ? std::string_view() : line.substr(c + 1);
}

// The value of the last header line named name ("Name:" at its start).
std::string lastHeaderValue(const std::vector<std::string>& headers, std::string_view name) {
  std::string value;
  for (const std::string& h : headers) {
    // The name must be followed at once by ':' (so "Subject :" does not match), the case is
    // ignored, and a later line overwrites an earlier one.
    if (h.size() > name.size() && h[name.size()] == ':' && common::startsWithNoCase(h, name)) {
      value = std::string(trimControls(std::string_view(h).substr(name.size() + 1)));
    }
  }
  return value;
}

// A parameter of a Content-Type value, e.g. boundary="XX".
std::string parameter(std::string_view value, std::string_view name) {
  size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string_view::npos) {
    ++pos;
    std::string_view rest = value.substr(pos);
    size_t k = 0;
    while (k < rest.size() && static_cast<unsigned char>(rest[k]) <= ' ') ++k;
    rest = rest.substr(k);
    if (!common::startsWithNoCase(rest, name)) continue;
    rest = rest.substr(name.size());
    k = 0;
    while (k < rest.size() && isBlankOrTab(rest[k])) ++k;
    if (k >= rest.size() || rest[k] != '=') continue;
    rest = rest.substr(k + 1);
    k = 0;
    while (k < rest.size() && isBlankOrTab(rest[k])) ++k;
    rest = rest.substr(k);
    if (!rest.empty() && rest[0] == '"') {
      size_t close = rest.find('"', 1);
      return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    size_t stop = rest.find_first_of(";");
    return std::string(trimControls(rest.substr(0, stop)));
  }
  return {};
}

// "begin 644 a.txt" passes; "begin 64 a" fails, since the mode needs 3 or 4 octal digits followed
// by a blank and then a name.
bool isUuBeginLine(std::string_view line) {
  // "begin <octal mode> <name>"
  if (!common::startsWithNoCase(line, "begin ")) return false;
  size_t i = 6;
  while (i < line.size() && line[i] == ' ') ++i;
  size_t digits = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7') ++i, ++digits;
  if (digits < 3 || digits > 4 || i >= line.size() || line[i] != ' ') return false;
  while (i < line.size() && line[i] == ' ') ++i;
  return i < line.size() && static_cast<unsigned char>(line[i]) > ' ';
}

std::string_view trimRightBlanks(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && isBlankOrTab(s[e - 1])) --e;
  return s.substr(0, e);
}

// uuMarked: one of the lines of body is a uuencode "begin" line.
bool uuMarked(std::string_view body) {
  LineReader reader(body);
  for (Line line; reader.next(line);) {
    if (isUuBeginLine(line.text)) return true;
  }
  return false;
}

// Parts are split only below kMaxDepth and kMaxParts; past either bound a multipart or message
// part keeps its whole remaining text as its body.
void parsePart(ParseState& st, size_t begin, size_t end, int depth, MimePart& part) {
  std::string_view raw = st.raw;
  size_t body = readHeader(st, begin, end, part);
  std::string type = lastHeaderValue(part.headerLines, "Content-Type");
  if (!type.empty()) {
    std::string_view t = type;
    size_t stop = t.find_first_of("/;");
    std::string primary(trimControls(t.substr(0, stop)));
    if (!primary.empty()) part.primaryType = common::asciiUpper(primary);
    part.boundary = parameter(t, "boundary");
  }
  std::string enc = lastHeaderValue(part.headerLines, "Content-Transfer-Encoding");
  if (!enc.empty()) part.encoding = common::asciiUpper(enc);

  bool split = depth < MimeMessage::kMaxDepth && st.parts < MimeMessage::kMaxParts;
  std::string_view within = raw.substr(0, end);
  if (part.primaryType == "MULTIPART" && split && !part.boundary.empty()) {
    const std::string open = "--" + part.boundary;
    const std::string close = open + "--";
    LineReader reader(within, body);
    Line line;
    // Skips to the first line equal to the opening boundary, trailing blanks ignored; if there is
    // none the reader is left at end, no sub-part is made and the body is empty.
    while (reader.next(line) && trimRightBlanks(line.text) != open) {
    }  // the preamble is not used
    bool closed = false;
    while (reader.pos() < end && !closed && st.parts < MimeMessage::kMaxParts) {
      size_t start = reader.pos();
      size_t stop = end;
      bool atBoundary = false;
      for (size_t before = reader.pos(); reader.next(line); before = reader.pos()) {
        // Any line starting with the boundary ends the current sub-part, the closing line
        // included.
        if (line.text.starts_with(open)) {
          stop = before;
          atBoundary = true;
          break;
        }
      }
      ++st.parts;
      part.subParts.emplace_back();
      parsePart(st, start, stop, depth + 1, part.subParts.back());
      // Only an exact closing line, trailing blanks ignored, stops the loop; otherwise parts go on
      // until end or kMaxParts.
      if (atBoundary && trimRightBlanks(line.text) == close) closed = true;
    }
    // The text after the last boundary read; for a multipart part, uuMark below looks only at
    // this.
    part.body = raw.substr(reader.pos(), end - reader.pos());  // the epilogue
  } else if (part.primaryType == "MESSAGE" && split) {
    LineReader reader(within, body);
    size_t i = body;
    // Empty lines before the embedded message are skipped.
    for (Line line; reader.next(line) && line.text.empty();) i = reader.pos();
    if (i < end) {
      ++st.parts;
      part.subParts.emplace_back();
      parsePart(st, i, end, depth + 1, part.subParts.back());
    }
  } else {
    part.body = raw.substr(body, end - body);
  }
  part.uuMark = uuMarked(part.body);
}

// To and CC: split at commas outside double quotes, pieces trimmed and
// decoded, empty pieces dropped.
void addAddressPieces(std::string_view value, std::vector<std::string>& out) {
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] == '"') quoted = !quoted;
    if (i == value.size() || (value[i] == ',' && !quoted)) {
      std::string_view piece = trimControls(value.substr(start, i - start));
      if (!piece.empty()) {
        std::string decoded = decodeHeaderText(piece);
        if (!decoded.empty()) out.push_back(std::move(decoded));
      }
      start = i + 1;
    }
  }
}

// A root header whose name is here but is not From, Subject, To or CC is neither stored nor kept
// in otherHeaders.
constexpr std::array<std::string_view, 18> kParsedHeaders = {
    "X-Mailer", "From", "Subject", "Organization", "To", "CC", "Date", "Reply-To", "Message-ID",
    "Priority", "X-Priority", "X-MSMAIL-Priority", "MIME-Version", "Content-Type", "Content-Description",
    "Content-Disposition", "Content-ID", "Content-Transfer-Encoding"};

}  // namespace

// Every byte up to 0x20 counts, so controls are trimmed along with blanks.
std::string_view trimControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// A line ends at CR LF, a lone CR or a lone LF: "a\r\rb" gives "a", "" and "b". The text is capped
// at kMaxLineLength, but the position moves past the whole line. end views the terminator and is
// empty for a last line without one.
bool LineReader::next(Line& line) {
  if (pos_ >= text_.size()) return false;
  size_t i = pos_;
  while (i < text_.size() && text_[i] != '\r' && text_[i] != '\n') ++i;
  size_t len = i - pos_;
  line.text = text_.substr(pos_, len < MimeMessage::kMaxLineLength ? len : MimeMessage::kMaxLineLength);
  size_t endLen = 0;
  if (i < text_.size()) endLen = (text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') ? 2 : 1;
  line.end = text_.substr(i, endLen);
  pos_ = i + endLen;
  return true;
}

MimeMessage MimeMessage::parse(std::string_view raw) {
  if (raw.size() > kMaxRawSize) throw ParseError("message too large");
  size_t first = 0;
  // A first line starting "+OK" is skipped; parsing starts on the next line.
  if (raw.starts_with("+OK")) {
    LineReader reader(raw);
    Line line;
    reader.next(line);
    first = reader.pos();
  }
  MimeMessage m;
  ParseState st{raw};
  parsePart(st, first, raw.size(), 0, m.root);
  // Only the root's header lines fill the message fields; sub-part headers stay on their parts.
  for (const std::string& h : m.root.headerLines) {
    std::string_view line = h;
    std::string_view name;
    for (std::string_view n : kParsedHeaders) {
      if (line.size() > n.size() && line[n.size()] == ':' && common::startsWithNoCase(line, n)) {
        name = n;
        break;
      }
    }
    if (name.empty()) {
      m.otherHeaders.push_back(h);
      continue;
    }
    std::string_view value = trimControls(afterColon(line));
    if (name == "From") {
      m.from = decodeHeaderText(value);
    } else if (name == "Subject") {
      m.subject = decodeHeaderText(value);
    } else if (name == "To") {
      addAddressPieces(value, m.to);
    } else if (name == "CC") {
      addAddressPieces(value, m.cc);
    }
  }
  return m;
}

}  // namespace qvext
