// Message.cpp - parsing, reading and writing of the engine's RFC 822 message.
#include "email/util/Message.h"

#include "email/util/Rfc2047.h"

namespace email::util {

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isFoldBlank(char c) { return c == ' ' || c == '\t'; }

std::string makeField(std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + 2 + value.size());
  line.append(name);
  line.append(": ");
  line.append(value);
  return line;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

namespace {

// HeaderLine: one line of a header, [pos, end) without its line end, and
// where the next one starts. A header line ends at LF, the CR in front of it
// belonging to the line end; a bare CR is part of the line, so that a header
// written anew keeps the bytes it came with and a stray CR can never end the
// header early.
struct HeaderLine {
  size_t end;
  size_t next;
};

HeaderLine headerLineAt(std::string_view raw, size_t pos) {
  size_t lf = raw.find('\n', pos);
  size_t end = lf == std::string_view::npos ? raw.size() : lf;
  size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
  if (end > pos && raw[end - 1] == '\r') --end;
  return {end, next};
}

}  // namespace

size_t Message::bodyOffset(std::string_view raw) {
  size_t pos = 0;
  while (pos < raw.size()) {
    HeaderLine line = headerLineAt(raw, pos);
    if (line.end == pos) return line.next;
    pos = line.next;
  }
  return raw.size();
}

Message Message::parse(std::string_view raw) {
  Message msg;
  size_t pos = 0;
  while (pos < raw.size()) {
    auto [end, next] = headerLineAt(raw, pos);
    std::string_view line = raw.substr(pos, end - pos);
    pos = next;
    if (line.empty()) {
      // The empty line ends the header; the rest is the body as it stands.
      msg.body_.assign(raw.substr(pos));
      return msg;
    }
    if (isFoldBlank(line[0]) && !msg.lines_.empty()) {
      msg.lines_.back().append("\r\n");
      msg.lines_.back().append(line);
    } else {
      msg.lines_.emplace_back(line);
    }
  }
  return msg;
}

std::optional<std::string_view> Message::fieldName(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && isFoldBlank(name.back())) name.remove_suffix(1);
  return name;
}

std::string Message::fieldValue(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string();
  size_t i = colon + 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
  return std::string(line.substr(i));
}

std::vector<std::string> Message::getHeader(std::string_view name) const {
  std::vector<std::string> values;
  for (const std::string& line : lines_) {
    auto fname = fieldName(line);
    if (fname && equalsIgnoreCase(*fname, name)) values.push_back(fieldValue(line));
  }
  return values;
}

std::optional<std::string> Message::getFirstHeader(std::string_view name) const {
  std::vector<std::string> values = getHeader(name);
  if (values.empty()) return std::nullopt;
  return std::move(values.front());
}

std::optional<std::string> Message::getHeaderJoined(std::string_view name, std::string_view sep) const {
  std::vector<std::string> values = getHeader(name);
  if (values.empty()) return std::nullopt;
  std::string joined = values[0];
  for (size_t i = 1; i < values.size(); ++i) {
    joined.append(sep);
    joined.append(values[i]);
  }
  return joined;
}

std::optional<std::u16string> Message::getDecodedSubjectUnits() const {
  std::optional<std::string> subject = getFirstHeader("Subject");
  if (!subject) return std::nullopt;
  return rfc2047::decodeToUnits(rfc2047::unfold(*subject));
}

std::optional<std::string> Message::getDecodedSubject() const {
  std::optional<std::u16string> units = getDecodedSubjectUnits();
  if (!units) return std::nullopt;
  return rfc2047::unitsToCp1252(*units);
}

void Message::setHeader(std::string_view name, std::string_view value) {
  bool placed = false;
  for (size_t i = 0; i < lines_.size();) {
    auto fname = fieldName(lines_[i]);
    if (fname && equalsIgnoreCase(*fname, name)) {
      if (!placed) {
        lines_[i] = makeField(name, value);
        placed = true;
        ++i;
      } else {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    } else {
      ++i;
    }
  }
  if (!placed) lines_.push_back(makeField(name, value));
}

void Message::addHeader(std::string_view name, std::string_view value) { lines_.push_back(makeField(name, value)); }

void Message::removeHeader(std::string_view name) {
  std::erase_if(lines_, [&](const std::string& line) {
    auto fname = fieldName(line);
    return fname && equalsIgnoreCase(*fname, name);
  });
}

void Message::insertHeaderLine(size_t index, std::string line) {
  if (index > lines_.size()) index = lines_.size();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

std::optional<size_t> Message::lastHeaderIndex(std::string_view name) const {
  for (size_t i = lines_.size(); i > 0; --i) {
    auto fname = fieldName(lines_[i - 1]);
    if (fname && equalsIgnoreCase(*fname, name)) return i - 1;
  }
  return std::nullopt;
}

bool Message::hasStatusLine() const { return !lines_.empty() && lines_.front().starts_with("+OK"); }

std::string Message::headerText() const {
  std::string text;
  for (const std::string& line : lines_) {
    text.append(line);
    text.append("\r\n");
  }
  return text;
}

std::string Message::toString() const {
  std::string text;
  text.reserve(3000 + body_.size() + body_.size() / 32);
  text = headerText();
  text.append("\r\n");
  const size_t n = body_.size();
  for (size_t i = 0; i < n; ++i) {
    char c = body_[i];
    if (c == '\r') {
      text.append("\r\n");
      if (i + 1 < n && body_[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      text.append("\r\n");
    } else {
      text.push_back(c);
    }
  }
  return text;
}

}  // namespace email::util
