#include "common/IniWriter.h"

#include "common/Cp1252.h"
#include "common/IniFile.h"
#include "platform/Files.h"
#include "platform/RuntimeFolder.h"

namespace common {

namespace {

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// sectionOf: the section name of a "[name]" line, or nullopt.
std::optional<std::string_view> sectionOf(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  return trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
}

}  // namespace

IniText::IniText(std::string_view text) {
  if (text.find("\r\n") == std::string_view::npos && text.find('\n') != std::string_view::npos) eol_ = "\n";
  finalEol_ = text.empty() || text.back() == '\n';
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    pos = end + 1;
  }
}

std::optional<std::string> IniText::value(std::string_view section, std::string_view key) const {
  return IniFile::parse(str()).value(section, key);
}

void IniText::setValue(std::string_view section, std::string_view key, std::string_view value) {
  bool inSection = false;
  size_t lastOfSection = std::string::npos;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto s = sectionOf(lines_[i])) {
      if (inSection) break;
      inSection = equalsNoCase(*s, section);
      if (inSection) lastOfSection = i;
      continue;
    }
    if (!inSection) continue;
    std::string_view line = trim(lines_[i]);
    if (!line.empty()) lastOfSection = i;
    if (line.empty() || line[0] == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || !equalsNoCase(trim(line.substr(0, eq)), key)) continue;
    lines_[i] = std::string(trim(line.substr(0, eq))) + "=" + std::string(value);
    return;
  }
  std::string entry = std::string(key) + "=" + std::string(value);
  if (lastOfSection != std::string::npos) {
    lines_.insert(lines_.begin() + static_cast<long>(lastOfSection) + 1, entry);
    return;
  }
  lines_.push_back("[" + std::string(section) + "]");
  lines_.push_back(entry);
}

std::string IniText::str() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i];
    if (i + 1 < lines_.size() || finalEol_) out += eol_;
  }
  return out;
}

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
  std::string after = ini.str();
  if (after == before && platform::fileExists(path)) return true;
  return platform::writeFileAtomic(path, after, 0600);
}

bool writeIniString(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
  return editIni(path, [&](IniText& ini) { ini.setValue(section, key, value); });
}

}  // namespace common
