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

RegistryData RegistryData::parse(std::string_view source) {
  RegistryData data;
  data.text_ = std::string(source);
  std::string_view text = data.text_;
  Key* current = nullptr;
  size_t pos = 0;
  bool firstLine = true;
  size_t run = 0;         // where the lines not yet in a piece begin
  size_t solid = 0;       // the end of the current block's last line that is not empty
  long openInsert = -1;   // the insert place of the current block, not yet placed
  // next: the line at pos, without its line end; eol gets the line end's size.
  auto next = [&](size_t& eol) {
    size_t end = text.find('\n', pos);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(pos);
      eol = 0;
      pos = text.size();
    } else {
      bool crlf = end > pos && text[end - 1] == '\r';
      line = text.substr(pos, end - pos - (crlf ? 1 : 0));
      eol = crlf ? 2 : 1;
      pos = end + 1;
    }
    if (firstLine && eol > 0) data.eol_ = std::string(text.substr(pos - eol, eol));
    firstLine = false;
    return line;
  };
  auto flushRun = [&](size_t upTo) {
    if (upTo > run) data.pieces_.push_back(Piece{PieceKind::Source, false, run, upTo, upTo, 0});
    run = upTo;
  };
  // closeBlock places the current block's insert place after its last line
  // that is not empty, with that line's line end.
  auto closeBlock = [&] {
    if (openInsert < 0) return;
    flushRun(solid);
    const Piece& before = data.pieces_.back();
    std::string_view eol;
    if (before.kind == PieceKind::Value) {
      eol = text.substr(before.contentEnd, before.end - before.contentEnd);
    } else {
      std::string_view bytes = text.substr(before.begin, before.end - before.begin);
      eol = bytes.ends_with("\r\n") ? "\r\n" : bytes.ends_with('\n') ? "\n" : "";
    }
    data.inserts_[size_t(openInsert)].eol = eol.empty() ? data.eol_ : std::string(eol);
    data.pieces_.push_back(Piece{PieceKind::Insert, false, 0, 0, 0, size_t(openInsert)});
    openInsert = -1;
  };
  while (pos < text.size()) {
    size_t start = pos;
    size_t eol = 0;
    std::string_view content = next(eol);
    std::string_view line = trimEnd(content);
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      closeBlock();
      std::string_view path = line.substr(1, line.size() - 2);
      current = nullptr;
      if (common::startsWithNoCase(path, kRoot) && (path.size() == kRoot.size() || path[kRoot.size()] == '\\')) {
        path.remove_prefix(kRoot.size());
        // Only the current user's keys are read; other roots are kept as they stand.
        std::string lower = lowerPath(path);
        auto [it, fresh] = data.keys_.try_emplace(lower);
        if (fresh) it->second.path = normalPath(path);
        openInsert = long(data.inserts_.size());
        data.inserts_.emplace_back();
        it->second.insert = size_t(openInsert);
        current = &it->second;
      }
      solid = pos;
      continue;
    }
    size_t p = 0;
    std::optional<std::string> name;
    if (current && !line.empty() && line.front() == '"') name = unquote(line, p);
    if (!name || p >= line.size() || line[p] != '=') {
      if (!line.empty()) solid = pos;
      continue;
    }
    std::string_view rhs = line.substr(p + 1);
    // A value continued on the next lines (hex data) is kept as it stands.
    std::string rest(rhs);
    bool continued = false;
    while (!rest.empty() && rest.back() == '\\' && pos < text.size()) {
      rest += "\r\n";
      rest += trimEnd(next(eol));
      continued = true;
    }
    size_t contentEnd = continued ? pos - eol : start + content.size();
    Value v{*name, Type::Other, rest};
    if (!rhs.empty() && rhs.front() == '"') {
      size_t q = 0;
      if (auto str = unquote(rhs, q); str && q == rhs.size()) v = Value{*name, Type::String, *str};
    } else if (common::startsWithNoCase(rhs, "dword:") && rhs.size() == 14 &&
               std::all_of(rhs.begin() + 6, rhs.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
      v = Value{*name, Type::Dword, common::asciiLower(rhs.substr(6))};
    }
    flushRun(start);
    bool dangling = !rest.empty() && rest.back() == '\\';
    data.pieces_.push_back(Piece{PieceKind::Value, dangling, start, contentEnd, pos, data.values_.size()});
    run = solid = pos;
    current->values[common::asciiLower(v.name)].push_back(data.values_.size());
    data.values_.push_back(std::move(v));
  }
  closeBlock();
  flushRun(pos);
  return data;
}

std::string RegistryData::text() const {
  std::string out;
  bool unended = false;    // the last line written has no line end yet
  bool continues = false;  // the reader would carry the last line on into the next
  // put writes bytes that begin a line; ended: they end with a line end.
  auto put = [&](std::string_view bytes, bool ended, bool dangling) {
    if (unended) out += eol_;
    if (continues) out += eol_;  // an empty line ends the value above
    out += bytes;
    unended = !ended;
    continues = dangling;
  };
  auto fresh = [&](const Value& v) {
    std::string line = quoted(v.name) + "=";
    switch (v.type) {
      case Type::String: line += quoted(v.data); break;
      case Type::Dword: line += "dword:" + v.data; break;
      case Type::Other: line += v.data; break;
    }
    return line;
  };
  std::string_view text = text_, added = added_;
  for (const Piece& piece : pieces_) {
    switch (piece.kind) {
      case PieceKind::Source:
      case PieceKind::Added: {
        std::string_view bytes = (piece.kind == PieceKind::Source ? text : added).substr(piece.begin, piece.end - piece.begin);
        put(bytes, bytes.ends_with('\n'), false);
        break;
      }
      case PieceKind::Value: {
        const Value& v = values_[piece.ref];
        if (v.erased) break;
        std::string_view eol = text.substr(piece.contentEnd, piece.end - piece.contentEnd);
        if (v.changed) {
          put(fresh(v) + std::string(eol), !eol.empty(), false);
        } else {
          put(text.substr(piece.begin, piece.end - piece.begin), !eol.empty(), piece.dangling);
        }
        break;
      }
      case PieceKind::Insert: {
        const Insert& ins = inserts_[piece.ref];
        for (size_t id : ins.values) {
          if (!values_[id].erased) put(fresh(values_[id]) + ins.eol, true, false);
        }
        break;
      }
    }
  }
  return out;
}

const RegistryData::Key* RegistryData::findKey(std::string_view path) const {
  auto it = keys_.find(lowerPath(path));
  return it == keys_.end() ? nullptr : &it->second;
}

void RegistryData::addLines(std::string_view lines) {
  size_t begin = added_.size();
  added_ += lines;
  pieces_.push_back(Piece{PieceKind::Added, false, begin, added_.size(), added_.size(), 0});
}

RegistryData::Key& RegistryData::makeKey(std::string_view path) {
  if (common::holdsLineBreakOrNul(path)) throw RegistryError("Invalid key name '" + std::string(path) + "'");
  auto [it, fresh] = keys_.try_emplace(lowerPath(path));
  if (!fresh) return it->second;
  Key& k = it->second;
  k.path = normalPath(path);
  if (pieces_.empty()) addLines(std::string(kHeader) + eol_);
  addLines(eol_ + "[" + std::string(kRoot) + (k.path.empty() ? "" : "\\" + k.path) + "]" + eol_);
  k.insert = inserts_.size();
  inserts_.push_back(Insert{eol_, {}});
  pieces_.push_back(Piece{PieceKind::Insert, false, 0, 0, 0, k.insert});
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
  inserts_[k.insert].values.push_back(ids.back());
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
