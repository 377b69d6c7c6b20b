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

constexpr size_t kLargestText = UINT32_MAX;  // offsets into the text are 32 bits

// normalPath: a key path without its outer backslashes.
std::string_view normalPath(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// quoteEnd: the end of the quoted text at s[0] (past its closing quote), or
// npos when the quote is not closed. A backslash takes the byte after it.
size_t quoteEnd(std::string_view s) {
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// unquoted: the text of a quoted text whose end quoteEnd found.
std::string unquoted(std::string_view s, size_t end) {
  std::string out;
  for (size_t i = 1; i + 1 < end; ++i) out += s[i] == '\\' ? s[++i] : s[i];
  return out;
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Line: the line at a line start: the end of its bytes before the line end,
// and where the next line starts.
struct Line {
  size_t contentEnd, end;
};
Line lineAt(std::string_view text, size_t pos) {
  size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return {text.size(), text.size()};
  return {nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl, nl + 1};
}

// ValueLine: a line "name"=... in a key, carried on over the next lines
// while the last one read ends in "\" (hex data).
struct ValueLine {
  std::string_view line;    // its first line, without the blanks at its end
  size_t nameEnd;           // where "=" is in line
  size_t firstEnd;          // where its second line starts
  size_t contentEnd, end;   // of its last line
  bool dangling;            // it would carry on past the end of the text
};
std::optional<ValueLine> valueLine(std::string_view text, size_t begin) {
  Line first = lineAt(text, begin);
  std::string_view line = trimEnd(text.substr(begin, first.contentEnd - begin));
  if (line.empty() || line.front() != '"') return std::nullopt;
  size_t eq = quoteEnd(line);
  if (eq >= line.size() || line[eq] != '=') return std::nullopt;
  ValueLine v{line, eq, first.end, first.contentEnd, first.end, false};
  std::string_view last = line.substr(eq + 1);
  while (!last.empty() && last.back() == '\\' && v.end < text.size()) {
    Line next = lineAt(text, v.end);
    last = trimEnd(text.substr(v.end, next.contentEnd - v.end));
    v.contentEnd = next.contentEnd;
    v.end = next.end;
  }
  v.dangling = !last.empty() && last.back() == '\\';
  return v;
}

// eolBefore: the line end just before pos, or "" when there is none.
std::string_view eolBefore(std::string_view text, size_t pos) {
  std::string_view head = text.substr(0, pos);
  return head.ends_with("\r\n") ? "\r\n" : head.ends_with('\n') ? "\n" : "";
}

int compareByte(char a, char b) {
  unsigned char x = static_cast<unsigned char>(common::asciiLowerChar(a));
  unsigned char y = static_cast<unsigned char>(common::asciiLowerChar(b));
  return x < y ? -1 : x > y ? 1 : 0;
}

// compareNoCase orders key paths as their lower-cased bytes do.
int compareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (int c = compareByte(a[i], b[i])) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// NameBytes reads the name of a value line, from its opening quote, a byte
// at a time as it reads without its quotes and backslashes (the line is
// known to close the name).
struct NameBytes {
  const char* p;
  bool next(char& c) {
    c = *p++;
    if (c == '"') return false;
    if (c == '\\') c = *p++;
    return true;
  }
};

// compareNames orders two names of value lines without case.
int compareNames(NameBytes a, NameBytes b) {
  for (;;) {
    char x, y;
    bool more = a.next(x), other = b.next(y);
    if (!more || !other) return int(more) - int(other);
    if (int c = compareByte(x, y)) return c;
  }
}

// compareName orders the name of a value line against a name given.
int compareName(NameBytes a, std::string_view name) {
  for (char y : name) {
    char x;
    if (!a.next(x)) return -1;
    if (int c = compareByte(x, y)) return c;
  }
  char x;
  return a.next(x) ? 1 : 0;
}

// below: the part of path after prefix + "\", or nullopt (compared without
// case; an empty prefix is the root, above every key).
std::optional<std::string_view> below(std::string_view path, std::string_view prefix) {
  if (prefix.empty()) return path;
  if (path.size() <= prefix.size() || path[prefix.size()] != '\\' || compareNoCase(path.substr(0, prefix.size()), prefix) != 0)
    return std::nullopt;
  return path.substr(prefix.size() + 1);
}

// firstBelow: the first path after every path that sorts before prefix +
// "\" (the root's keys start at the beginning).
std::string firstBelow(std::string_view prefix) { return prefix.empty() ? std::string() : std::string(prefix) + "\\"; }

}  // namespace

RegistryData RegistryData::parse(std::string_view text) { return parseOwned(std::string(text)); }

RegistryData RegistryData::parseOwned(std::string source) {
  if (source.size() > kLargestText) throw RegistryError("Registry text too large");
  RegistryData data;
  data.text_ = std::move(source);
  std::string_view text = data.text_;
  if (Line first = lineAt(text, 0); first.end > first.contentEnd)
    data.eol_ = std::string(text.substr(first.contentEnd, first.end - first.contentEnd));
  // The current user's keys in the order listed; a key listed twice is two blocks.
  struct Block {
    uint32_t pathAt, pathLen;
    uint32_t firstLine;  // its first value line (an index of lines)
    uint32_t insertAt;   // after its last line that is not empty: where new values go
  };
  std::vector<Block> blocks;
  std::vector<uint32_t> lines;  // where the value lines begin, in order
  bool inKey = false;  // the lines read are in a block of the current user
  size_t solid = 0;    // the end of the block's last line that is not empty
  auto closeBlock = [&] {
    if (inKey) blocks.back().insertAt = uint32_t(solid);
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    Line span = lineAt(text, pos);
    std::string_view line = trimEnd(text.substr(start, span.contentEnd - start));
    pos = span.end;
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      closeBlock();
      std::string_view path = line.substr(1, line.size() - 2);
      inKey = common::startsWithNoCase(path, kRoot) && (path.size() == kRoot.size() || path[kRoot.size()] == '\\');
      // Only the current user's keys are read; other roots are kept as they stand.
      if (inKey) {
        path = normalPath(path.substr(kRoot.size()));
        blocks.push_back(Block{uint32_t(path.data() - text.data()), uint32_t(path.size()), uint32_t(lines.size()), 0});
      }
      solid = pos;
      continue;
    }
    std::optional<ValueLine> v;
    if (inKey) v = valueLine(text, start);
    if (!v) {
      if (!line.empty()) solid = pos;
      continue;
    }
    lines.push_back(uint32_t(start));
    if (v->dangling) data.danglingAt_ = start;
    pos = solid = v->end;
  }
  closeBlock();

  // The keys: the blocks by path; a key listed twice keeps its first
  // spelling, and its new values go to its last block.
  auto blockPath = [&](uint32_t b) { return text.substr(blocks[b].pathAt, blocks[b].pathLen); };
  std::vector<uint32_t> byPath(blocks.size());
  for (uint32_t b = 0; b < byPath.size(); ++b) byPath[b] = b;
  std::sort(byPath.begin(), byPath.end(), [&](uint32_t a, uint32_t b) {
    int c = compareNoCase(blockPath(a), blockPath(b));
    return c < 0 || (c == 0 && a < b);
  });
  std::vector<uint32_t> keyOf(blocks.size());
  data.keys_.reserve(blocks.size());
  for (size_t i = 0; i < byPath.size(); ++i) {
    uint32_t b = byPath[i];
    if (i == 0 || compareNoCase(blockPath(byPath[i - 1]), blockPath(b)) != 0)
      data.keys_.push_back(Key{blocks[b].pathAt, blocks[b].pathLen, 0, 0, 0});
    data.keys_.back().insertAt = blocks[b].insertAt;
    keyOf[b] = uint32_t(data.keys_.size() - 1);
  }
  data.keys_.shrink_to_fit();
  byPath = {};
  data.keysRead_ = uint32_t(data.keys_.size());
  data.order_.resize(data.keys_.size());
  for (uint32_t k = 0; k < data.order_.size(); ++k) data.order_[k] = k;

  // Every key's value lines, together, then by name.
  auto linesOf = [&](size_t b) {
    uint32_t end = b + 1 < blocks.size() ? blocks[b + 1].firstLine : uint32_t(lines.size());
    return std::pair{blocks[b].firstLine, end};
  };
  for (size_t b = 0; b < blocks.size(); ++b) {
    auto [first, end] = linesOf(b);
    data.keys_[keyOf[b]].count += end - first;
  }
  uint32_t at = 0;
  for (Key& k : data.keys_) {
    k.first = at;
    at += k.count;
  }
  std::vector<uint32_t> placed(data.keys_.size());
  data.byName_.resize(lines.size());
  for (size_t b = 0; b < blocks.size(); ++b) {
    auto [first, end] = linesOf(b);
    const Key& k = data.keys_[keyOf[b]];
    for (uint32_t line = first; line < end; ++line) data.byName_[k.first + placed[keyOf[b]]++] = lines[line];
  }
  lines = {};
  auto name = [&](uint32_t at) { return NameBytes{text.data() + at + 1}; };
  for (const Key& k : data.keys_) {
    auto begin = data.byName_.begin() + k.first;
    std::sort(begin, begin + k.count, [&](uint32_t a, uint32_t b) {
      int c = compareNames(name(a), name(b));
      return c < 0 || (c == 0 && a < b);
    });
  }
  return data;
}

std::string RegistryData::text() const {
  auto fresh = [](const Value& v) {
    std::string line = quoted(v.name) + "=";
    switch (v.type) {
      case Type::String: line += quoted(v.data); break;
      case Type::Dword: line += "dword:" + v.data; break;
      case Type::Other: line += v.data; break;
    }
    return line;
  };
  size_t size = text_.size() + added_.size();
  for (const auto& [line, v] : written_) size += v.name.size() + v.data.size() + 16;
  for (const Value& v : made_) size += 2 * (v.name.size() + v.data.size()) + 16;
  std::string out;
  out.reserve(size);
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
  auto putNew = [&](uint32_t key, std::string_view eol) {
    auto it = newValues_.find(key);
    if (it == newValues_.end()) return;
    for (size_t id : it->second) {
      if (!made_[id].erased) put(fresh(made_[id]) + std::string(eol), true, false);
    }
  };
  std::string_view text = text_;
  size_t copied = 0;  // the text read is written up to here
  auto copyTo = [&](size_t upTo) {
    if (upTo <= copied) return;
    put(text.substr(copied, upTo - copied), text.substr(0, upTo).ends_with('\n'),
        upTo == text.size() && danglingAt_ != std::string::npos && danglingAt_ >= copied);
    copied = upTo;
  };
  // The places the text read changes, in its order: value lines written
  // anew, and the places of keys read that have new values; the value lines
  // erased are taken in the same walk.
  struct Edit {
    size_t at;
    bool insert;
    uint32_t ref;  // where a value line begins, or a key
  };
  std::vector<Edit> edits;
  for (const auto& [at, v] : written_)
    if (v.changed) edits.push_back(Edit{at, false, at});
  for (const auto& [key, ids] : newValues_)
    if (key < keysRead_) edits.push_back(Edit{keys_[key].insertAt, true, key});
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at || (a.at == b.at && !a.insert && b.insert); });
  auto nextErased = [&](size_t from) {
    while (from < erased_.size() && !erased_[from]) ++from;
    return from;
  };
  size_t erased = nextErased(0);
  size_t e = 0;
  while (e < edits.size() || erased < erased_.size()) {
    if (erased < erased_.size() && (e == edits.size() || erased <= edits[e].at)) {
      copyTo(erased);
      copied = valueLine(text, erased)->end;
      erased = nextErased(erased + 1);
      continue;
    }
    const Edit& edit = edits[e++];
    if (edit.at < copied) continue;  // a line erased
    copyTo(edit.at);
    if (edit.insert) {
      std::string_view eol = eolBefore(text, edit.at);
      putNew(edit.ref, eol.empty() ? std::string_view(eol_) : eol);
    } else {
      ValueLine v = *valueLine(text, edit.at);
      std::string_view eol = text.substr(v.contentEnd, v.end - v.contentEnd);
      put(fresh(written_.at(edit.ref)) + std::string(eol), !eol.empty(), false);
      copied = v.end;
    }
  }
  copyTo(text.size());
  // The keys made since, each with its lines and its values.
  for (uint32_t key = keysRead_; key < keys_.size(); ++key) {
    size_t end = key + 1 < keys_.size() ? keys_[key + 1].insertAt : added_.size();
    put(std::string_view(added_).substr(keys_[key].insertAt, end - keys_[key].insertAt), true, false);
    putNew(key, eol_);
  }
  return out;
}

std::string_view RegistryData::pathOf(uint32_t key) const {
  const Key& k = keys_[key];
  return std::string_view(key < keysRead_ ? text_ : added_).substr(k.pathAt, k.pathLen);
}

size_t RegistryData::findKey(std::string_view normal, bool& found) const {
  auto it = std::lower_bound(order_.begin(), order_.end(), normal,
                             [&](uint32_t key, std::string_view p) { return compareNoCase(pathOf(key), p) < 0; });
  found = it != order_.end() && compareNoCase(pathOf(*it), normal) == 0;
  return size_t(it - order_.begin());
}

uint32_t RegistryData::makeKey(std::string_view path) {
  if (common::holdsLineBreakOrNul(path)) throw RegistryError("Invalid key name '" + std::string(path) + "'");
  std::string_view normal = normalPath(path);
  bool found = false;
  size_t at = findKey(normal, found);
  if (found) return order_[at];
  Key k;
  k.insertAt = uint32_t(added_.size());
  if (text_.empty() && keys_.size() == keysRead_) added_ += std::string(kHeader) + eol_;
  added_ += eol_ + "[" + std::string(kRoot) + (normal.empty() ? "" : "\\");
  k.pathAt = uint32_t(added_.size());
  k.pathLen = uint32_t(normal.size());
  added_ += std::string(normal) + "]" + eol_;
  keys_.push_back(k);
  order_.insert(order_.begin() + long(at), uint32_t(keys_.size() - 1));
  return uint32_t(keys_.size() - 1);
}

size_t RegistryData::lineOf(uint32_t key, std::string_view lowerName) const {
  if (key >= keysRead_) return std::string::npos;
  const Key& k = keys_[key];
  auto begin = byName_.begin() + k.first, end = begin + k.count;
  auto name = [&](uint32_t at) { return NameBytes{text_.data() + at + 1}; };
  // The lines of that name, in order: the last one counts.
  auto last = std::partition_point(begin, end, [&](uint32_t at) { return compareName(name(at), lowerName) <= 0; });
  if (last == begin || compareName(name(*(last - 1)), lowerName) != 0) return std::string::npos;
  size_t at = *(last - 1);
  return at < erased_.size() && erased_[at] ? std::string::npos : at;
}

RegistryData::Value RegistryData::valueAt(size_t at) const {
  std::string_view text = text_;
  ValueLine v = *valueLine(text, at);
  std::string_view rhs = v.line.substr(v.nameEnd + 1);
  Value out{unquoted(v.line, v.nameEnd), Type::Other, std::string(rhs)};
  if (!rhs.empty() && rhs.front() == '"') {
    if (quoteEnd(rhs) == rhs.size()) {
      out.type = Type::String;
      out.data = unquoted(rhs, rhs.size());
    }
  } else if (common::startsWithNoCase(rhs, "dword:") && rhs.size() == 14 &&
             std::all_of(rhs.begin() + 6, rhs.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    out.type = Type::Dword;
    out.data = common::asciiLower(rhs.substr(6));
  }
  if (out.type == Type::Other) {
    // A value continued on the next lines (hex data) is kept as it stands.
    for (size_t pos = v.firstEnd; pos < v.end;) {
      Line next = lineAt(text, pos);
      out.data += "\r\n";
      out.data += trimEnd(text.substr(pos, next.contentEnd - pos));
      pos = next.end;
    }
  }
  return out;
}

std::optional<RegistryData::Value> RegistryData::findValue(std::string_view path, std::string_view name) const {
  bool found = false;
  size_t at = findKey(normalPath(path), found);
  if (!found) return std::nullopt;
  uint32_t key = order_[at];
  std::string lower = common::asciiLower(name);
  if (auto it = madeByName_.find({key, lower}); it != madeByName_.end()) return made_[it->second];
  size_t line = lineOf(key, lower);
  if (line == std::string::npos) return std::nullopt;
  if (auto it = written_.find(uint32_t(line)); it != written_.end()) return it->second;
  return valueAt(line);
}

RegistryData::Value& RegistryData::makeValue(std::string_view path, std::string_view name) {
  if (common::holdsLineBreakOrNul(name)) throw RegistryError("Invalid value name '" + std::string(name) + "'");
  uint32_t key = makeKey(path);
  std::string lower = common::asciiLower(name);
  if (auto it = madeByName_.find({key, lower}); it != madeByName_.end()) return made_[it->second];
  if (size_t line = lineOf(key, lower); line != std::string::npos) {
    auto it = written_.find(uint32_t(line));
    if (it == written_.end()) it = written_.emplace(uint32_t(line), valueAt(line)).first;
    return it->second;
  }
  madeByName_.emplace(std::pair{key, std::move(lower)}, made_.size());
  newValues_[key].push_back(made_.size());
  made_.push_back(Value{std::string(name), Type::String, "", true});
  return made_.back();
}

bool RegistryData::keyExists(std::string_view path) const {
  std::string_view p = normalPath(path);
  bool found = false;
  size_t at = findKey(p, found);
  if (p.empty() || found) return true;
  at = findKey(firstBelow(p), found);
  return at < order_.size() && below(pathOf(order_[at]), p).has_value();
}

std::vector<std::string> RegistryData::subKeyNames(std::string_view path) const {
  std::string_view p = normalPath(path);
  // The keys below path are one run of the index; a name met twice (as a key
  // and in the path of a deeper one) is listed once, in its first spelling.
  std::map<std::string, std::string> names;  // lower-cased name -> name
  bool found = false;
  for (size_t at = findKey(firstBelow(p), found); at < order_.size(); ++at) {
    auto rest = below(pathOf(order_[at]), p);
    if (!rest) break;
    size_t cut = rest->find('\\');
    if (cut == 0 || rest->empty()) continue;
    std::string_view spelled = rest->substr(0, cut);
    names.try_emplace(common::asciiLower(spelled), spelled);
  }
  std::vector<std::string> out;
  out.reserve(names.size());
  for (auto& [lower, name] : names) out.push_back(std::move(name));
  return out;
}

bool RegistryData::valueExists(std::string_view path, std::string_view name) const {
  return findValue(path, name).has_value();
}

std::optional<std::string> RegistryData::readString(std::string_view path, std::string_view name) const {
  auto v = findValue(path, name);
  if (!v) return std::nullopt;
  if (v->type != Type::String) throw RegistryError("Invalid data type for '" + std::string(name) + "'");
  return std::move(v->data);
}

std::optional<uint32_t> RegistryData::readDword(std::string_view path, std::string_view name) const {
  auto v = findValue(path, name);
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
  bool found = false;
  size_t at = findKey(normalPath(path), found);
  if (!found) return false;
  uint32_t key = order_[at];
  std::string lower = common::asciiLower(name);
  bool was = false;
  if (auto it = madeByName_.find({key, lower}); it != madeByName_.end()) {
    made_[it->second].erased = true;
    madeByName_.erase(it);
    was = true;
  }
  // Earlier lines of the same name would count again: they go too.
  if (lineOf(key, lower) != std::string::npos) {
    const Key& k = keys_[key];
    auto begin = byName_.begin() + k.first, end = begin + k.count;
    auto name = [&](uint32_t at) { return NameBytes{text_.data() + at + 1}; };
    auto from = std::partition_point(begin, end, [&](uint32_t at) { return compareName(name(at), lower) < 0; });
    if (erased_.empty()) erased_.resize(text_.size());
    for (; from != end && compareName(name(*from), lower) == 0; ++from) erased_[*from] = true;
    was = true;
  }
  return was;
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
  if (!text || text->size() > kLargestText) return std::nullopt;
  return RegistryData::parseOwned(std::move(*text));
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
