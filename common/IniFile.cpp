// IniFile.cpp - INI reader.
#include "common/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/Cp1252.h"
#include "platform/Files.h"

namespace common {
namespace {

// Every byte up to ' ' is dropped at both ends, control characters included; the unsigned cast
// keeps bytes from 0x80 up counted as text. For example "\t a=b \r" gives "a=b".
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// forEachEntry calls fn(section, key, value) for each key=value line in file
// order, section being the name of the last section line (trimmed, as
// written); fn returns false to stop.
template <typename Fn>
void forEachEntry(std::string_view text, Fn fn) {
  std::string_view section;
  size_t pos = 0;
  // The loop runs while pos equals the size so that a last line without a line end is read. For
  // "a\n", pos reaches 2 and one empty line is parsed and skipped.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    // CR LF counts as one line end, so it yields no empty line between the two; a lone CR or LF
    // ends a line by itself.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // A header without ']' takes the rest of the line as its name, so "[Filter" gives "Filter";
      // keys before any header carry an empty section name.
      section = trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Only the first '=' splits the line, so "k=a=b" gives the value "a=b".
    if (!fn(section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)))) return;
  }
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
  IniFile ini;
  ini.text_ = std::string(text);
  return ini;
}

std::optional<IniFile> IniFile::load(const std::string& path) {
  std::optional<std::string> text = platform::readFile(path);
  if (!text) return std::nullopt;
  IniFile ini;
  ini.text_ = std::move(*text);
  return ini;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
  std::optional<std::string> found;
  forEachEntry(text_, [&](std::string_view sec, std::string_view k, std::string_view v) {
    // Returning true keeps scanning; the first matching entry returns false, which is what makes
    // the first match win.
    if (!equalsNoCase(sec, section) || !equalsNoCase(k, key)) return true;
    found = std::string(v);
    return false;
  });
  return found;
}

std::optional<std::string> IniFile::sectionOf(std::string_view key) const {
  std::optional<std::string> found;
  forEachEntry(text_, [&](std::string_view sec, std::string_view k, std::string_view) {
    // Only the key is compared, so the section of its first occurrence anywhere in the file is
    // returned.
    if (!equalsNoCase(k, key)) return true;
    found = std::string(sec);
    return false;
  });
  return found;
}

std::string IniFile::getString(std::string_view section, std::string_view key, std::string_view def) const {
  std::optional<std::string> v = value(section, key);
  return v ? *v : std::string(def);
}

int IniFile::getInt(std::string_view section, std::string_view key, int def) const {
  std::optional<std::string> v = value(section, key);
  // An empty value counts as absent and gives def.
  if (!v || v->empty()) return def;
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  // The whole value must be read. "12x" stops at 'x' and gives def, and so do overflow (ERANGE)
  // and values outside int; "-5" gives -5.
  if (end == v->c_str() || *end != '\0' || errno == ERANGE || n < INT_MIN || n > INT_MAX) return def;
  return static_cast<int>(n);
}

std::string IniFile::readString(const std::string& path, std::string_view section, std::string_view key,
                                std::string_view def) {
  std::optional<IniFile> ini = load(path);
  // An unreadable or missing file gives the default, the same as a missing key.
  return ini ? ini->getString(section, key, def) : std::string(def);
}

int IniFile::readInt(const std::string& path, std::string_view section, std::string_view key, int def) {
  std::optional<IniFile> ini = load(path);
  return ini ? ini->getInt(section, key, def) : def;
}

}  // namespace common
