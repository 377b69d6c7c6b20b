// Message.cpp - parsing, reading and writing of the engine's RFC 822 message.
#include "email/util/Message.h"

#include <cstdint>
#include <stdexcept>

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

namespace {

// checkRoom: the header's offsets are 32-bit; a header that would pass 4 GiB
// (no reader here takes a message near that size) is refused.
void checkRoom(size_t have, size_t more) {
  if (have + more + 2 > UINT32_MAX) throw std::length_error("message header of 4 GiB or more");
}

}  // namespace

void Message::pushField(std::string_view field) {
  checkRoom(head_.size(), field.size());
  starts_.push_back(static_cast<uint32_t>(head_.size()));
  head_.append(field);
  head_.append("\r\n");
}

Message Message::parse(std::string_view raw) {
  Message msg;
  // The header's size and line count first, so that its text and index are
  // taken once at their final size.
  const size_t bodyAt = bodyOffset(raw);
  size_t lines = 0;
  for (size_t i = 0; i < bodyAt; ++i)
    if (raw[i] == '\n') ++lines;
  msg.head_.reserve(bodyAt + lines + 2);
  msg.starts_.reserve(lines + 1);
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
    if (isFoldBlank(line[0]) && !msg.starts_.empty()) {
      // A continuation line joins the field before it.
      checkRoom(msg.head_.size(), line.size());
      msg.head_.append(line);
      msg.head_.append("\r\n");
    } else {
      msg.pushField(line);
    }
  }
  return msg;
}

std::string_view Message::headerLine(size_t i) const {
  return std::string_view(head_).substr(starts_[i], fieldEnd(i) - starts_[i]);
}

template <class Replace>
void Message::rebuild(Replace&& replace) {
  Message out;
  out.head_.reserve(head_.size());
  out.starts_.reserve(starts_.size());
  for (size_t i = 0; i < starts_.size(); ++i) {
    std::optional<std::string_view> field = replace(i);
    if (field) out.pushField(*field);
  }
  head_.swap(out.head_);
  starts_.swap(out.starts_);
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
  auto matches = [&](size_t i) {
    auto fname = fieldName(headerLine(i));
    return fname && equalsIgnoreCase(*fname, name);
  };
  // Counted first: a header of thousands of such fields gets a list of
  // their exact size, never one grown by doubling.
  size_t count = 0;
  for (size_t i = 0; i < starts_.size(); ++i) count += matches(i) ? 1 : 0;
  std::vector<std::string> values;
  values.reserve(count);
  for (size_t i = 0; i < starts_.size() && values.size() < count; ++i)
    if (matches(i)) values.push_back(fieldValue(headerLine(i)));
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

std::optional<size_t> Message::firstHeaderIndex(std::string_view name) const {
  for (size_t i = 0; i < starts_.size(); ++i) {
    auto fname = fieldName(headerLine(i));
    if (fname && equalsIgnoreCase(*fname, name)) return i;
  }
  return std::nullopt;
}

void Message::setHeader(std::string_view name, std::string_view value) {
  std::optional<size_t> first = firstHeaderIndex(name);
  if (!first) {
    addHeader(name, value);
    return;
  }
  const std::string field = makeField(name, value);
  rebuild([&](size_t i) -> std::optional<std::string_view> {
    if (i == *first) return std::string_view(field);
    std::string_view line = headerLine(i);
    auto fname = fieldName(line);
    if (i > *first && fname && equalsIgnoreCase(*fname, name)) return std::nullopt;
    return line;
  });
}

void Message::addHeader(std::string_view name, std::string_view value) { pushField(makeField(name, value)); }

void Message::removeHeader(std::string_view name) {
  if (!firstHeaderIndex(name)) return;
  rebuild([&](size_t i) -> std::optional<std::string_view> {
    std::string_view line = headerLine(i);
    auto fname = fieldName(line);
    if (fname && equalsIgnoreCase(*fname, name)) return std::nullopt;
    return line;
  });
}

void Message::insertHeaderLine(size_t index, std::string line) {
  if (index >= starts_.size()) {
    pushField(line);
    return;
  }
  checkRoom(head_.size(), line.size());
  const uint32_t at = starts_[index];
  const uint32_t grow = static_cast<uint32_t>(line.size() + 2);
  head_.insert(at, line.append("\r\n"));
  starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(index), at);
  for (size_t i = index + 1; i < starts_.size(); ++i) starts_[i] += grow;
}

std::optional<size_t> Message::lastHeaderIndex(std::string_view name) const {
  for (size_t i = starts_.size(); i > 0; --i) {
    auto fname = fieldName(headerLine(i - 1));
    if (fname && equalsIgnoreCase(*fname, name)) return i - 1;
  }
  return std::nullopt;
}

bool Message::hasStatusLine() const { return !starts_.empty() && headerLine(0).starts_with("+OK"); }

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
