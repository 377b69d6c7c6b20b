#include "desktop_common/RegistryFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/Cp1252.h"
#include "platform/RuntimeFolder.h"
#include "platform/Files.h"

namespace desktop {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

std::string normalPath(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return std::string(path);
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// unquote reads a quoted text at s[pos] (pos on the opening quote); it moves
// pos past the closing quote. nullopt when the quote is not closed.
std::optional<std::string> unquote(std::string_view s, size_t& pos) {
  std::string out;
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == '"') {
      pos = i + 1;
      return out;
    } else {
      out += s[i];
    }
  }
  return std::nullopt;
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// lowerPath: the index form of a key path.
std::string lowerPath(std::string_view path) { return common::asciiLower(normalPath(path)); }

// below: the part of path after prefix + "\", or nullopt (both lower-cased;
// an empty prefix is the root, above every key).
std::optional<std::string_view> below(std::string_view path, std::string_view prefix) {
  if (prefix.empty()) return path;
  if (path.size() <= prefix.size() || path[prefix.size()] != '\\' || path.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  return path.substr(prefix.size() + 1);
}

// firstBelow: the first index path after every path that sorts before
// prefix + "\" (the root's keys start at the beginning).
std::string firstBelow(std::string_view prefix) { return prefix.empty() ? std::string() : std::string(prefix) + "\\"; }

}  // namespace

RegistryData RegistryData::parse(std::string_view text) {
  RegistryData data;
  Key* current = nullptr;
  size_t pos = 0;
  bool firstLine = true;
  // next: the line at pos, without its line end; eol gets the line end.
  auto next = [&](std::string& eol) {
    size_t end = text.find('\n', pos);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(pos);
      eol.clear();
      pos = text.size();
    } else {
      bool crlf = end > pos && text[end - 1] == '\r';
      line = text.substr(pos, end - pos - (crlf ? 1 : 0));
      eol = crlf ? "\r\n" : "\n";
      pos = end + 1;
    }
    if (firstLine && !eol.empty()) data.eol_ = eol;
    firstLine = false;
    return line;
  };
  while (pos < text.size()) {
    size_t start = pos;
    Line raw;
    std::string_view content = next(raw.eol);
    raw.content = std::string(content);
    std::string_view line = trimEnd(content);
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      std::string_view path = line.substr(1, line.size() - 2);
      current = nullptr;
      if (common::startsWithNoCase(path, kRoot) && (path.size() == kRoot.size() || path[kRoot.size()] == '\\')) {
        path.remove_prefix(kRoot.size());
        // Only the current user's keys are read; other roots are kept as they stand.
        data.blocks_.emplace_back();
        std::string lower = lowerPath(path);
        auto [it, fresh] = data.keys_.try_emplace(lower);
        if (fresh) it->second.path = normalPath(path);
        it->second.block = data.blocks_.size() - 1;
        current = &it->second;
      } else {
        data.blocks_.emplace_back();
      }
      data.blocks_.back().push_back(std::move(raw));
      continue;
    }
    size_t p = 0;
    std::optional<std::string> name;
    if (current && !line.empty() && line.front() == '"') name = unquote(line, p);
    if (!name || p >= line.size() || line[p] != '=') {
      data.blocks_.back().push_back(std::move(raw));
      continue;
    }
    std::string_view rhs = line.substr(p + 1);
    // A value continued on the next lines (hex data) is kept as it stands.
    std::string rest(rhs);
    bool continued = false;
    while (!rest.empty() && rest.back() == '\\' && pos < text.size()) {
      rest += "\r\n";
      rest += trimEnd(next(raw.eol));
      continued = true;
    }
    if (continued) raw.content = std::string(text.substr(start, pos - start - raw.eol.size()));
    Value v{*name, Type::Other, rest};
    if (!rhs.empty() && rhs.front() == '"') {
      size_t q = 0;
      if (auto str = unquote(rhs, q); str && q == rhs.size()) v = Value{*name, Type::String, *str};
    } else if (common::startsWithNoCase(rhs, "dword:") && rhs.size() == 14 &&
               std::all_of(rhs.begin() + 6, rhs.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      v = Value{*name, Type::Dword, common::asciiLower(rhs.substr(6))};
    }
    raw.dangling = !rest.empty() && rest.back() == '\\';
    raw.value = static_cast<long>(data.values_.size());
    current->values[common::asciiLower(v.name)].push_back(data.values_.size());
    data.values_.push_back(std::move(v));
    data.blocks_.back().push_back(std::move(raw));
  }
  return data;
}

std::string RegistryData::text() const {
  std::string out;
  bool unended = false;    // the last line written has no line end yet
  bool continues = false;  // the reader would carry the last line on into the next
  for (const auto& block : blocks_) {
    for (const Line& line : block) {
      std::string fresh;
      if (line.value >= 0) {
        const Value& v = values_[size_t(line.value)];
        if (v.erased) continue;
        if (v.changed) {
          fresh = quoted(v.name) + "=";
          switch (v.type) {
            case Type::String: fresh += quoted(v.data); break;
            case Type::Dword: fresh += "dword:" + v.data; break;
            case Type::Other: fresh += v.data; break;
          }
        }
      }
      if (unended) out += eol_;
      if (continues) out += eol_;  // an empty line ends the value above
      bool rewritten = line.value >= 0 && values_[size_t(line.value)].changed;
      out += rewritten ? fresh : line.content;
      out += line.eol;
      unended = line.eol.empty();
      continues = line.dangling && !rewritten;
    }
  }
  return out;
}

const RegistryData::Key* RegistryData::findKey(std::string_view path) const {
  auto it = keys_.find(lowerPath(path));
  return it == keys_.end() ? nullptr : &it->second;
}

void RegistryData::addLine(size_t block, Line line) {
  auto& lines = blocks_[block];
  // After the last line that is not empty: empty lines stay between keys.
  size_t at = lines.size();
  while (at > 0 && lines[at - 1].value < 0 && trimEnd(lines[at - 1].content).empty()) --at;
  if (line.eol.empty()) line.eol = at > 0 && !lines[at - 1].eol.empty() ? lines[at - 1].eol : eol_;
  lines.insert(lines.begin() + static_cast<long>(at), std::move(line));
}

RegistryData::Key& RegistryData::makeKey(std::string_view path) {
  if (common::holdsLineBreakOrNul(path)) throw RegistryError("Invalid key name '" + std::string(path) + "'");
  auto [it, fresh] = keys_.try_emplace(lowerPath(path));
  if (!fresh) return it->second;
  Key& k = it->second;
  k.path = normalPath(path);
  if (blocks_.size() == 1 && blocks_.front().empty()) blocks_.front().push_back(Line{std::string(kHeader), eol_});
  blocks_.emplace_back();
  k.block = blocks_.size() - 1;
  blocks_.back().push_back(Line{"", eol_});
  std::string header = "[" + std::string(kRoot) + (k.path.empty() ? "" : "\\" + k.path) + "]";
  blocks_.back().push_back(Line{std::move(header), eol_});
  return k;
}

const RegistryData::Value* RegistryData::findValue(std::string_view path, std::string_view name) const {
  const Key* k = findKey(path);
  if (!k) return nullptr;
  auto it = k->values.find(common::asciiLower(name));
  return it == k->values.end() || it->second.empty() ? nullptr : &values_[it->second.back()];
}

RegistryData::Value& RegistryData::makeValue(std::string_view path, std::string_view name) {
  if (common::holdsLineBreakOrNul(name)) throw RegistryError("Invalid value name '" + std::string(name) + "'");
  Key& k = makeKey(path);
  auto& ids = k.values[common::asciiLower(name)];
  if (!ids.empty()) return values_[ids.back()];
  ids.push_back(values_.size());
  values_.push_back(Value{std::string(name), Type::String, "", true});
  addLine(k.block, Line{"", "", static_cast<long>(ids.back())});
  return values_.back();
}

bool RegistryData::keyExists(std::string_view path) const {
  std::string p = lowerPath(path);
  if (p.empty() || keys_.count(p)) return true;
  auto it = keys_.lower_bound(firstBelow(p));
  return it != keys_.end() && below(it->first, p).has_value();
}

std::vector<std::string> RegistryData::subKeyNames(std::string_view path) const {
  std::string p = lowerPath(path);
  // The keys below path are one run of the index; a name met twice (as a key
  // and in the path of a deeper one) is listed once, in its first spelling.
  std::map<std::string, std::string> names;  // lower-cased name -> name
  for (auto it = keys_.lower_bound(firstBelow(p)); it != keys_.end(); ++it) {
    auto rest = below(it->first, p);
    if (!rest) break;
    size_t cut = rest->find('\\');
    if (cut == 0 || rest->empty()) continue;
    std::string_view spelled = std::string_view(it->second.path).substr(it->second.path.size() - rest->size());
    if (cut != std::string_view::npos) spelled = spelled.substr(0, cut);
    names.try_emplace(std::string(rest->substr(0, cut)), spelled);
  }
  std::vector<std::string> out;
  out.reserve(names.size());
  for (auto& [lower, name] : names) out.push_back(std::move(name));
  return out;
}

bool RegistryData::valueExists(std::string_view path, std::string_view name) const {
  return findValue(path, name) != nullptr;
}

std::optional<std::string> RegistryData::readString(std::string_view path, std::string_view name) const {
  const Value* v = findValue(path, name);
  if (!v) return std::nullopt;
  if (v->type != Type::String) throw RegistryError("Invalid data type for '" + std::string(name) + "'");
  return v->data;
}

std::optional<uint32_t> RegistryData::readDword(std::string_view path, std::string_view name) const {
  const Value* v = findValue(path, name);
  if (!v) return std::nullopt;
  if (v->type != Type::Dword) throw RegistryError("Invalid data type for '" + std::string(name) + "'");
  return static_cast<uint32_t>(std::strtoul(v->data.c_str(), nullptr, 16));
}

std::optional<bool> RegistryData::readBool(std::string_view path, std::string_view name) const {
  auto d = readDword(path, name);
  if (!d) return std::nullopt;
  return *d != 0;
}

void RegistryData::writeString(std::string_view path, std::string_view name, std::string_view value) {
  if (common::holdsLineBreakOrNul(value)) throw RegistryError("Invalid data for '" + std::string(name) + "'");
  Value& v = makeValue(path, name);
  if (v.type == Type::String && v.data == value) return;
  v.type = Type::String;
  v.data = std::string(value);
  v.changed = true;
}

void RegistryData::writeDword(std::string_view path, std::string_view name, uint32_t value) {
  Value& v = makeValue(path, name);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", value);
  if (v.type == Type::Dword && v.data == hex) return;
  v.type = Type::Dword;
  v.data = hex;
  v.changed = true;
}

bool RegistryData::deleteValue(std::string_view path, std::string_view name) {
  auto k = keys_.find(lowerPath(path));
  if (k == keys_.end()) return false;
  auto it = k->second.values.find(common::asciiLower(name));
  if (it == k->second.values.end()) return false;
  // Earlier lines of the same name would count again: they go too.
  for (size_t id : it->second) values_[id].erased = true;
  k->second.values.erase(it);
  return true;
}

std::string RegistryFile::defaultPath() {
  if (const char* f = std::getenv("QV_REGISTRY_FILE"); f && *f) return f;
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/") + "/.config";
  }
  return base + "/Quelvane/HKCU.reg";
}

std::optional<RegistryData> RegistryFile::read() const {
  if (!platform::fileExists(path_)) return RegistryData{};
  auto text = platform::readFile(path_);
  if (!text) return std::nullopt;
  return RegistryData::parse(*text);
}

bool RegistryFile::update(const std::function<bool(RegistryData&)>& change) const {
  std::string folder = path_.substr(0, path_.find_last_of('/') + 1);
  if (!folder.empty() && !platform::makeDirectory(folder)) return false;
  platform::SharedLockFile lock;
  if (!lock.open(path_ + ".lck") || !lock.lockExclusive()) return false;
  auto data = read();
  if (!data) return false;
  if (!change(*data)) return true;
  return platform::writeFileAtomic(path_, data->text(), 0600);
}

}  // namespace desktop
