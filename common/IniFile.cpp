// IniFile.cpp - INI reader.
#include "common/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/Cp1252.h"
#include "platform/Files.h"

namespace common {
namespace {

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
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
  std::string_view text = text_;
  bool inSection = false;  // the last section line named section
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      inSection = equalsNoCase(trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || !equalsNoCase(trim(line.substr(0, eq)), key)) continue;
    return std::string(trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

std::vector<std::string> IniFile::sectionsOf(std::string_view key) const {
  std::vector<std::string> out;
  for (const Entry& e : entries_) {
    if (!equalsNoCase(e.key, key)) continue;
    bool known = false;
    for (const std::string& s : out) known = known || equalsNoCase(s, e.section);
    if (!known) out.push_back(e.section);
  }
  return out;
}

std::string IniFile::getString(std::string_view section, std::string_view key, std::string_view def) const {
  std::optional<std::string> v = value(section, key);
  return v ? *v : std::string(def);
}

int IniFile::getInt(std::string_view section, std::string_view key, int def) const {
  std::optional<std::string> v = value(section, key);
  if (!v || v->empty()) return def;
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  if (end == v->c_str() || *end != '\0' || errno == ERANGE || n < INT_MIN || n > INT_MAX) return def;
  return static_cast<int>(n);
}

std::string IniFile::readString(const std::string& path, std::string_view section, std::string_view key,
                                std::string_view def) {
  std::optional<IniFile> ini = load(path);
  return ini ? ini->getString(section, key, def) : std::string(def);
}

int IniFile::readInt(const std::string& path, std::string_view section, std::string_view key, int def) {
  std::optional<IniFile> ini = load(path);
  return ini ? ini->getInt(section, key, def) : def;
}

}  // namespace common
