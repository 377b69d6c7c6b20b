// MimeMessage.cpp - line split, header joining, part tree.
#include "qvext/MimeMessage.h"

#include <array>

#include "common/Cp1252.h"
#include "qvext/Rfc2047.h"

namespace qvext {
namespace {

using Lines = std::vector<std::string_view>;

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

bool continuesHeader(std::string_view line) {
  if (line.empty()) return false;
  char c = line[0];
  return c == ' ' || c == '\t' || c == '"' || c == ':' || c == '=';
}

// Header lines of a part: the lines before the first empty line, with
// continuation lines joined by one blank. Returns the index of the first
// body line.
size_t readHeader(const Lines& lines, size_t begin, size_t end, std::vector<std::string>& out) {
  size_t i = begin;
  for (; i < end; ++i) {
    std::string_view line = lines[i];
    if (line.empty()) {
      ++i;
      break;
    }
    if (continuesHeader(line) && !out.empty()) {
      size_t k = 0;
      while (k < line.size() && isBlankOrTab(line[k])) ++k;
      out.back() += ' ';
      out.back().append(line.substr(k));
    } else {
      out.emplace_back(line);
    }
  }
  return i;
}

std::string_view afterColon(std::string_view line) {
  size_t c = line.find(':');
  return c == std::string_view::npos ? std::string_view() : line.substr(c + 1);
}

// The value of the last header line named name ("Name:" at its start).
std::string lastHeaderValue(const std::vector<std::string>& headers, std::string_view name) {
  std::string value;
  for (const std::string& h : headers) {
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

void parsePart(const Lines& lines, size_t begin, size_t end, int depth, MimePart& part) {
  size_t body = readHeader(lines, begin, end, part.headerLines);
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

  bool split = depth < MimeMessage::kMaxDepth;
  if (part.primaryType == "MULTIPART" && split && !part.boundary.empty()) {
    const std::string open = "--" + part.boundary;
    const std::string close = open + "--";
    size_t i = body;
    while (i < end && trimRightBlanks(lines[i]) != open) ++i;  // the preamble is not used
    if (i < end) ++i;
    bool closed = false;
    while (i < end && !closed) {
      size_t start = i;
      while (i < end && !lines[i].starts_with(open)) ++i;
      part.subParts.emplace_back();
      parsePart(lines, start, i, depth + 1, part.subParts.back());
      if (i < end) {
        if (trimRightBlanks(lines[i]) == close) closed = true;
        ++i;
      }
    }
    for (; i < end; ++i) part.bodyLines.push_back(lines[i]);  // the epilogue
  } else if (part.primaryType == "MESSAGE" && split) {
    size_t i = body;
    while (i < end && lines[i].empty()) ++i;
    if (i < end) {
      part.subParts.emplace_back();
      parsePart(lines, i, end, depth + 1, part.subParts.back());
    }
  } else {
    part.bodyLines.assign(lines.begin() + static_cast<std::ptrdiff_t>(body),
                          lines.begin() + static_cast<std::ptrdiff_t>(end));
  }
  for (std::string_view l : part.bodyLines) {
    if (isUuBeginLine(l)) {
      part.uuMark = true;
      break;
    }
  }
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

constexpr std::array<std::string_view, 18> kParsedHeaders = {
    "X-Mailer", "From", "Subject", "Organization", "To", "CC", "Date", "Reply-To", "Message-ID",
    "Priority", "X-Priority", "X-MSMAIL-Priority", "MIME-Version", "Content-Type", "Content-Description",
    "Content-Disposition", "Content-ID", "Content-Transfer-Encoding"};

}  // namespace

std::string_view trimControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

MimeMessage MimeMessage::parse(std::string_view raw) {
  if (raw.size() > kMaxRawSize) throw ParseError("message too large");
  Lines lines = splitLines(raw);
  size_t first = 0;
  if (!lines.empty() && lines[0].starts_with("+OK")) first = 1;
  MimeMessage m;
  parsePart(lines, first, lines.size(), 0, m.root);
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
