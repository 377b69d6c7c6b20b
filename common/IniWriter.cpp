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

}  // namespace

IniText::IniText(std::string_view text) {
  // The reader's split: a line ends at CR LF, at LF or at a lone CR.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines_.push_back(Line{std::string(text.substr(pos)), ""});
      break;
    }
    size_t eolSize = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    lines_.push_back(Line{std::string(text.substr(pos, end - pos)), std::string(text.substr(end, eolSize))});
    pos = end + eolSize;
  }
  if (!lines_.empty() && !lines_.front().eol.empty()) eol_ = lines_.front().eol;
}

std::optional<std::string> IniText::value(std::string_view section, std::string_view key) const {
  return IniFile::parse(str()).value(section, key);
}

void IniText::insertLine(size_t at, std::string text) {
  std::string eol = eol_;
  if (at > 0) {
    Line& before = lines_[at - 1];
    if (before.eol.empty()) {
      // A last line without a line end gets one; the file still ends without.
      before.eol = eol_;
      eol.clear();
    } else {
      eol = before.eol;
    }
  }
  lines_.insert(lines_.begin() + static_cast<long>(at), Line{std::move(text), std::move(eol)});
}

bool IniText::setValue(std::string_view section, std::string_view key, std::string_view value) {
  if (holdsLineBreakOrNul(section) || holdsLineBreakOrNul(key) || holdsLineBreakOrNul(value)) {
    refused_ = true;
    return false;
  }
  bool inSection = false;
  size_t lastOfSection = std::string::npos;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto s = sectionOf(lines_[i].text)) {
      if (inSection) break;
      inSection = equalsNoCase(*s, section);
      if (inSection) lastOfSection = i;
      continue;
    }
    if (!inSection) continue;
    std::string_view line = trimBlanks(lines_[i].text);
    if (!line.empty()) lastOfSection = i;
    if (line.empty() || line[0] == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || !equalsNoCase(trimBlanks(line.substr(0, eq)), key)) continue;
    lines_[i].text = std::string(trimBlanks(line.substr(0, eq))) + "=" + std::string(value);
    return true;
  }
  std::string entry = std::string(key) + "=" + std::string(value);
  if (lastOfSection != std::string::npos) {
    insertLine(lastOfSection + 1, std::move(entry));
    return true;
  }
  insertLine(lines_.size(), "[" + std::string(section) + "]");
  insertLine(lines_.size(), std::move(entry));
  return true;
}

std::string IniText::str() const {
  std::string out;
  for (const Line& line : lines_) out += line.text + line.eol;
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
  if (ini.refused()) return false;
  std::string after = ini.str();
  if (after == before && platform::fileExists(path)) return true;
  return platform::writeFileAtomic(path, after, 0600);
}

bool writeIniString(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
  return editIni(path, [&](IniText& ini) { ini.setValue(section, key, value); });
}

}  // namespace common
