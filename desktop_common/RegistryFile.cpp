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

}  // namespace

RegistryData RegistryData::parse(std::string_view text) {
  RegistryData data;
  Key* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimEnd(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      std::string_view path = line.substr(1, line.size() - 2);
      current = nullptr;
      if (!common::startsWithNoCase(path, kRoot)) continue;  // only the current user's keys
      path.remove_prefix(kRoot.size());
      if (!path.empty() && path.front() != '\\') continue;
      current = &data.makeKey(path);
      continue;
    }
    if (!current || line.front() != '"') continue;
    size_t p = 0;
    auto name = unquote(line, p);
    if (!name || p >= line.size() || line[p] != '=') continue;
    std::string_view rhs = line.substr(p + 1);
    // A value continued on the next lines (hex data) is kept as it stands.
    std::string raw(rhs);
    while (!raw.empty() && raw.back() == '\\' && pos < text.size()) {
      size_t e = text.find('\n', pos);
      if (e == std::string_view::npos) e = text.size();
      raw += "\r\n" + std::string(trimEnd(text.substr(pos, e - pos)));
      pos = e + 1;
    }
    Value v{*name, Value::Type::Other, raw};
    if (!rhs.empty() && rhs.front() == '"') {
      size_t q = 0;
      if (auto s = unquote(rhs, q); s && q == rhs.size()) v = Value{*name, Value::Type::String, *s};
    } else if (common::startsWithNoCase(rhs, "dword:") && rhs.size() == 14 &&
               std::all_of(rhs.begin() + 6, rhs.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      v = Value{*name, Value::Type::Dword, common::asciiLower(rhs.substr(6))};
    }
    std::string keyPath = current->path;
    Value& slot = data.makeValue(keyPath, v.name);
    slot = v;
    current = const_cast<Key*>(data.findKey(keyPath));
  }
  return data;
}

std::string RegistryData::text() const {
  std::string out = std::string(kHeader) + "\r\n";
  for (const Key& k : keys_) {
    out += "\r\n[" + std::string(kRoot) + "\\" + k.path + "]\r\n";
    for (const Value& v : k.values) {
      out += quoted(v.name) + "=";
      switch (v.type) {
        case Value::Type::String: out += quoted(v.data); break;
        case Value::Type::Dword: out += "dword:" + v.data; break;
        case Value::Type::Other: out += v.data; break;
      }
      out += "\r\n";
    }
  }
  return out;
}

const RegistryData::Key* RegistryData::findKey(std::string_view path) const {
  std::string p = normalPath(path);
  for (const Key& k : keys_)
    if (common::equalsNoCase(k.path, p)) return &k;
  return nullptr;
}

RegistryData::Key& RegistryData::makeKey(std::string_view path) {
  if (const Key* k = findKey(path)) return const_cast<Key&>(*k);
  keys_.push_back(Key{normalPath(path), {}});
  return keys_.back();
}

const RegistryData::Value* RegistryData::findValue(std::string_view path, std::string_view name) const {
  const Key* k = findKey(path);
  if (!k) return nullptr;
  for (const Value& v : k->values)
    if (common::equalsNoCase(v.name, name)) return &v;
  return nullptr;
}

RegistryData::Value& RegistryData::makeValue(std::string_view path, std::string_view name) {
  if (const Value* v = findValue(path, name)) return const_cast<Value&>(*v);
  Key& k = makeKey(path);
  k.values.push_back(Value{std::string(name), Value::Type::String, ""});
  return k.values.back();
}

bool RegistryData::keyExists(std::string_view path) const {
  std::string p = normalPath(path);
  if (p.empty()) return true;
  for (const Key& k : keys_) {
    if (common::equalsNoCase(k.path, p)) return true;
    if (k.path.size() > p.size() && k.path[p.size()] == '\\' &&
        common::equalsNoCase(std::string_view(k.path).substr(0, p.size()), p))
      return true;
  }
  return false;
}

std::vector<std::string> RegistryData::subKeyNames(std::string_view path) const {
  std::string p = normalPath(path);
  std::vector<std::string> names;
  for (const Key& k : keys_) {
    std::string_view rest;
    if (p.empty()) {
      rest = k.path;
    } else if (k.path.size() > p.size() && k.path[p.size()] == '\\' &&
               common::equalsNoCase(std::string_view(k.path).substr(0, p.size()), p)) {
      rest = std::string_view(k.path).substr(p.size() + 1);
    } else {
      continue;
    }
    std::string name(rest.substr(0, rest.find('\\')));
    if (name.empty()) continue;
    bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return common::equalsNoCase(n, name); });
    if (!seen) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = common::asciiLower(a), lb = common::asciiLower(b);
    return la != lb ? la < lb : a < b;
  });
  return names;
}

bool RegistryData::valueExists(std::string_view path, std::string_view name) const {
  return findValue(path, name) != nullptr;
}

std::optional<std::string> RegistryData::readString(std::string_view path, std::string_view name) const {
  const Value* v = findValue(path, name);
  if (!v) return std::nullopt;
  if (v->type != Value::Type::String) throw RegistryError("Invalid data type for '" + std::string(name) + "'");
  return v->data;
}

std::optional<uint32_t> RegistryData::readDword(std::string_view path, std::string_view name) const {
  const Value* v = findValue(path, name);
  if (!v) return std::nullopt;
  if (v->type != Value::Type::Dword) throw RegistryError("Invalid data type for '" + std::string(name) + "'");
  return static_cast<uint32_t>(std::strtoul(v->data.c_str(), nullptr, 16));
}

std::optional<bool> RegistryData::readBool(std::string_view path, std::string_view name) const {
  auto d = readDword(path, name);
  if (!d) return std::nullopt;
  return *d != 0;
}

void RegistryData::writeString(std::string_view path, std::string_view name, std::string_view value) {
  Value& v = makeValue(path, name);
  v.type = Value::Type::String;
  v.data = std::string(value);
}

void RegistryData::writeDword(std::string_view path, std::string_view name, uint32_t value) {
  Value& v = makeValue(path, name);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", value);
  v.type = Value::Type::Dword;
  v.data = hex;
}

bool RegistryData::deleteValue(std::string_view path, std::string_view name) {
  const Key* k = findKey(path);
  if (!k) return false;
  auto& values = const_cast<Key*>(k)->values;
  auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return common::equalsNoCase(v.name, name); });
  if (it == values.end()) return false;
  values.erase(it);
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
