/*
 * Edits INI text kept as a vector of raw lines, so that a change rewrites one line and leaves
 * every other byte alone. The constructor splits the lines and records the line-end style and
 * whether the text ended with one. findKey and sectionEnd scan the lines while tracking the
 * current section, setValue uses them to replace, insert or append a line, and text() joins the
 * lines again. updateIniFile wraps one edit in a lock file, a fresh read and an atomic write.
 */
#include "common/IniUpdate.h"

#include "common/Cp1252.h"
#include "platform/FileLock.h"
#include "platform/Files.h"

namespace common {
namespace {

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// sectionName: the name of a "[name]" line, or nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  return trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
}

bool isComment(std::string_view line) {
  line = trim(line);
  return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// keyOf: the trimmed key of a "key=value" line, nullopt for other lines.
std::optional<std::string_view> keyOf(std::string_view line) {
  // Lines starting with '#' count as comments here as well as those starting with ';'; header
  // lines are never keys.
  if (isComment(line) || sectionName(line)) return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim(line.substr(0, eq));
}

}  // namespace

IniText::IniText(std::string_view text) {
  // A single CR LF anywhere makes CR LF the line end of every line written back.
  if (text.find("\r\n") != std::string_view::npos) eol_ = "\r\n";
  finalEol_ = text.empty() || text.back() == '\n' || text.back() == '\r';
  size_t pos = 0;
  // Unlike the reader's loop, this one stops at the size, so a final line end adds no empty line:
  // "a\n" gives one line.
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines_.emplace_back(text.substr(pos, end - pos));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    pos = end + 1;
  }
}

std::optional<size_t> IniText::findKey(std::string_view section, std::string_view key) const {
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto s = sectionName(lines_[i])) {
      // A later header with the same name re-enters the section, so its keys are found too.
      inSection = equalsNoCase(*s, section);
      continue;
    }
    if (!inSection) continue;
    if (auto k = keyOf(lines_[i]); k && equalsNoCase(*k, key)) return i;
  }
  return std::nullopt;
}

std::optional<size_t> IniText::sectionEnd(std::string_view section) const {
  std::optional<size_t> end;
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto s = sectionName(lines_[i])) {
      inSection = equalsNoCase(*s, section);
      // The end starts just after the header, so an empty section gets its key there. It then
      // moves past each key line, so blank lines and comments after the last key stay below the
      // inserted key; in "[A]\nx=1\n\n; note" the end is 2.
      if (inSection && !end) end = i + 1;
      continue;
    }
    if (inSection && keyOf(lines_[i])) end = i + 1;
  }
  return end;
}

std::optional<std::string> IniText::value(std::string_view section, std::string_view key) const {
  auto i = findKey(section, key);
  if (!i) return std::nullopt;
  const std::string& line = lines_[*i];
  // findKey returns only lines that keyOf accepts, so the line holds an '='.
  return std::string(trim(std::string_view(line).substr(line.find('=') + 1)));
}

void IniText::setValue(std::string_view section, std::string_view key, std::string_view value) {
  if (auto i = findKey(section, key)) {
    // The key is rewritten with its own spelling but without blanks, and the old value is dropped:
    // "  Key = v " becomes "Key=w".
    std::string spelling(*keyOf(lines_[*i]));
    lines_[*i] = spelling + "=" + std::string(value);
    return;
  }
  std::string line = std::string(key) + "=" + std::string(value);
  if (auto end = sectionEnd(section)) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*end), line);
    return;
  }
  lines_.push_back("[" + std::string(section) + "]");
  lines_.push_back(line);
  // An appended section always ends with a line end, even when the text read had none.
  finalEol_ = true;
}

std::string IniText::text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i];
    // Each line but the last gets a line end; the last gets one only if the text had it or a
    // section was appended.
    if (i + 1 < lines_.size() || finalEol_) out += eol_;
  }
  return out;
}

bool updateIniFile(const std::string& path, const std::function<bool(IniText&)>& change) {
  platform::FileLock lock(path + ".lock");
  if (!lock.held()) return false;
  std::string before;
  // A missing file starts empty, while an existing file that cannot be read fails rather than
  // being overwritten.
  if (platform::fileExists(path)) {
    auto text = platform::readFile(path);
    if (!text) return false;
    before = std::move(*text);
  }
  IniText ini(before);
  // When change declines, nothing is written and the call still reports success.
  if (!change(ini)) return true;
  return platform::writeFileAtomic(path, ini.text(), 0600);
}

}  // namespace common
