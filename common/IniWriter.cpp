#include "common/IniWriter.h"

#include "common/Cp1252.h"
#include "common/IniFile.h"
#include "platform/Files.h"
#include "platform/RuntimeFolder.h"

namespace common {

namespace {

// sectionOf: the section name of a "[name]" line, or nullopt.
std::optional<std::string_view> sectionOf(std::string_view line) {
  line = trimBlanks(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  return trimBlanks(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
}


// Span: one line of the text: its bytes [begin, end) and its line end up to next.
struct Span {
  size_t begin;
  size_t end;
  size_t next;
};

// lineAt: the line starting at pos (pos < text.size()); the reader's split:
// a line ends at CR LF, at LF or at a lone CR.
Span lineAt(std::string_view text, size_t pos) {
  size_t end = text.find_first_of("\r\n", pos);
  if (end == std::string_view::npos) return Span{pos, text.size(), text.size()};
  size_t eolSize = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
  return Span{pos, end, end + eolSize};
}

}  // namespace

IniText::IniText(std::string_view text) : text_(text) {
  if (!text_.empty()) {
    Span first = lineAt(text_, 0);
    if (first.next > first.end) eol_ = text_.substr(first.end, first.next - first.end);
  }
}

std::optional<std::string> IniText::value(std::string_view section, std::string_view key) const {
  return IniFile::parse(text_).value(section, key);
}

bool IniText::setValue(std::string_view section, std::string_view key, std::string_view value) {
  if (holdsLineBreakOrNul(section) || holdsLineBreakOrNul(key) || holdsLineBreakOrNul(value)) {
    refused_ = true;
    return false;
  }
  bool inSection = false;
  std::optional<Span> lastOfSection;
  for (size_t pos = 0; pos < text_.size();) {
    Span span = lineAt(text_, pos);
    pos = span.next;
    std::string_view text = std::string_view(text_).substr(span.begin, span.end - span.begin);
    if (auto s = sectionOf(text)) {
      if (inSection) break;
      inSection = equalsNoCase(*s, section);
      if (inSection) lastOfSection = span;
      continue;
    }
    if (!inSection) continue;
    std::string_view line = trimBlanks(text);
    if (!line.empty()) lastOfSection = span;
    if (line.empty() || line[0] == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || !equalsNoCase(trimBlanks(line.substr(0, eq)), key)) continue;
    std::string fresh = std::string(trimBlanks(line.substr(0, eq))) + "=" + std::string(value);
    text_.replace(span.begin, span.end - span.begin, fresh);
    return true;
  }
  std::string entry = std::string(key) + "=" + std::string(value);
  if (lastOfSection) {
    // After the section's last line, with that line's line end; a last line
    // without one gets one, and the text still ends without.
    if (lastOfSection->next == lastOfSection->end) {
      text_.insert(lastOfSection->end, eol_ + entry);
    } else {
      std::string eol = text_.substr(lastOfSection->end, lastOfSection->next - lastOfSection->end);
      text_.insert(lastOfSection->next, entry + eol);
    }
    return true;
  }
  // A new section goes at the end, with the last line's line end.
  std::string header = "[" + std::string(section) + "]";
  if (text_.empty()) {
    text_ = header + eol_ + entry + eol_;
  } else if (text_.back() != '\r' && text_.back() != '\n') {
    text_ += eol_ + header + eol_ + entry;
  } else {
    std::string eol = text_.ends_with("\r\n") ? "\r\n" : std::string(1, text_.back());
    text_ += header + eol + entry + eol;
  }
  return true;
}

std::string IniText::str() const { return text_; }

bool editIni(const std::string& path, const std::function<void(IniText&)>& change) {
  platform::SharedLockFile lock;
  if (!lock.open(path + ".lck") || !lock.lockExclusive()) return false;
  std::string before;
  if (platform::fileExists(path)) {
    auto text = platform::readFile(path);
    if (!text) return false;
    before = std::move(*text);
  }
  IniText ini(before);
  change(ini);
  if (ini.refused()) return false;
  std::string after = ini.str();
  if (after == before && platform::fileExists(path)) return true;
  return platform::writeFileAtomic(path, after, 0600);
}

bool writeIniString(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
  return editIni(path, [&](IniText& ini) { ini.setValue(section, key, value); });
}

}  // namespace common
