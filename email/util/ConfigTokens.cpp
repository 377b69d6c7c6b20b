/*
 * Reads a comma-separated list of configuration files into one table of key=value entries, each
 * tagged with its file, section and line, and collects notices about lines that cannot be taken or
 * look mistyped. readFile splits each file at CR, LF or CR LF, follows [section] headers, and
 * passes every other non-comment line to takeLine. The constructor then flags keys repeated within
 * one section. Typed lookups go through find, which scans the table in reading order with a
 * case-insensitive key match, so the first matching entry across all files wins. Values of keys
 * containing "password" are hidden in notices.
 */
#include "email/util/ConfigTokens.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <strings.h>

#include "common/CommaText.h"
#include "common/Cp1252.h"
#include "email/rt/Log.h"

namespace email::util {

namespace {

// Replaces non-overlapping matches from left to right; for example "a , b" with ", " replaced by
// "," gives "a ,b".
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, from.size(), from) == 0) {
      out.append(to);
      i += from.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Any byte up to 32, control characters included, counts as blank; this is the same test trim
// uses.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// where: "FILE line N" for a notice.
std::string where(const std::string& file, int lineNo) { return file + " line " + std::to_string(lineNo); }

}  // namespace

// Kept behind a pointer so the const lookups can record which entries were already complained
// about; the mutex lets lookups on several threads share the set.
struct ConfigTokens::Complaints {
  std::mutex mutex;
  std::set<const ConfigEntry*> said;
};

std::shared_ptr<const std::string> ConfigTokens::Names::section(const std::shared_ptr<const std::string>& file,
                                                               std::string name) {
  // Keyed on the file's pointer and the section name: a header repeated within one file returns
  // the same shared string, while the same name in another file gets a distinct one.
  auto [it, added] = sections.try_emplace({file.get(), std::move(name)});
  if (added) it->second = std::make_shared<const std::string>(it->first.second);
  return it->second;
}

ConfigTokens::ConfigTokens(const std::string& fileList) : complaints_(std::make_shared<Complaints>()) {
  Names names;
  // A file named twice in the list is read twice, but both readings share one name string.
  for (auto& n : common::splitAtCommas(fileList)) {
    auto [it, added] = names.files.try_emplace(n);
    if (added) it->second = std::make_shared<const std::string>(std::move(n));
    readFile(it->second, names);
  }
  // A key that an earlier line of the same section holds is never looked up
  // in this line: the first line wins, for the engine and for the programs
  // that read the files by section alike. (A key in two sections or two
  // files is the engine's first, but another program may read the other.)
  // Keys are compared as lookups compare them; a section's name stands for
  // its file and section alike.
  std::map<std::pair<const std::string*, std::string>, const ConfigEntry*> first;
  for (const auto& e : tokenTable_) {
    // Empty keys and keys ending in a blank already got their notice from takeLine.
    if (e.key.empty() || isBlank(e.key.back())) continue;  // named already
    // For example, "Port=1" followed by "PORT=2" in the same section gives the second line a
    // notice, and find still returns the first.
    auto [it, added] = first.try_emplace({e.section.get(), common::asciiLower(e.key)}, &e);
    if (added) continue;
    notices_.push_back(where(*e.file, e.line) + " not taken: \"" + shownLine(e) + "\": " + it->second->key +
                       " stands already in line " + std::to_string(it->second->line) + ", which counts");
  }
}

void ConfigTokens::takeLine(const std::shared_ptr<const std::string>& fileName,
                            const std::shared_ptr<const std::string>& section, int lineNo, std::string_view t) {
  const std::string& file = *fileName;
  // tokenize splits at the first "=", so a value may itself contain "=".
  auto e = tokenize(t);
  if (!e) {
    // Not quoted: a line without a key could be anything, a password too.
    notices_.push_back(where(file, lineNo) + " not taken: it has no \"=\"");
    return;
  }
  e->file = fileName;
  e->section = section;
  e->line = lineNo;
  const std::string meant(trim(e->key));
  const std::string quoted = "\"" + shownLine(*e) + "\"";
  // For " Port =25" the key is " Port " and the suggested line is "Port=25"; a secret key's value
  // is shown as kHidden instead.
  const std::string fixed = meant + "=" + (isSecret(meant) ? std::string(kHidden) : std::string(trim(e->value)));
  if (meant.empty()) {
    notices_.push_back(where(file, lineNo) + " not taken: " + quoted + " has no key before \"=\"");
  } else if (isBlank(e->key.back())) {
    notices_.push_back(where(file, lineNo) + " not taken: " + quoted +
                       ": the blank before \"=\" is part of the key, so it is not " + meant + " (write " + fixed + ")");
  } else if (!e->value.empty() && isBlank(e->value.front())) {
    notices_.push_back(where(file, lineNo) + ": " + quoted + ": the blank after \"=\" is part of the value of " + meant +
                       ", which then reads as no number and as \"no\" (write " + fixed + ")");
  }
  // Lines with a notice are stored as well; a key that ends in a blank never equals a looked-up
  // name that has none.
  tokenTable_.push_back(std::move(*e));
}

bool ConfigTokens::isSecret(std::string_view key) {
  // Matches case-insensitively anywhere in the key, so "SmtpPassword" is secret too.
  return common::asciiLower(key).find("password") != std::string::npos;
}

std::string ConfigTokens::shownLine(const ConfigEntry& e) {
  // The trimmed line is the key, "=" and the value.
  return e.key + "=" + (isSecret(trim(e.key)) ? std::string(kHidden) : e.value);
}

void ConfigTokens::readFile(const std::shared_ptr<const std::string>& file, Names& names) {
  const std::string& name = *file;
  // Opened in binary mode so that CR bytes reach the line splitter unchanged.
  std::ifstream in(name, std::ios::binary);
  if (!in.is_open()) {
    rt::out("\r\n\r\n\t Could not find [ " + name + " ]");
    return;
  }
  // A line ends at CR, at LF or at CR LF.
  std::string line;
  // Lines before any header belong to this file's unnamed section "".
  std::shared_ptr<const std::string> section = names.section(file, "");
  int lineNo = 0;
  auto finishLine = [&] {
    ++lineNo;
    std::string_view t = trim(line);
    // Header names are trimmed and lowercased, so "[ Mail ]" and "[mail]" are one section; blank
    // lines and "#" lines still advance lineNo.
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      section = names.section(file, common::asciiLower(trim(t.substr(1, t.size() - 2))));
    } else if (!t.empty() && t[0] != '#') {
      takeLine(file, section, lineNo, t);
    }
    line.clear();
  };
  char buf[8192];
  bool pendingCR = false;
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      char c = buf[i];
      // pendingCR survives across buffers, so a CR LF split at the 8192-byte boundary still ends
      // only one line.
      if (pendingCR) {
        pendingCR = false;
        if (c == '\n') continue;
      }
      if (c == '\r') {
        finishLine();
        pendingCR = true;
      } else if (c == '\n') {
        finishLine();
      } else {
        line.push_back(c);
      }
    }
    if (in.eof()) break;
  }
  // On a read error the lines taken so far stay in the table, but no "Loaded" line is printed.
  if (in.bad()) {
    rt::out("\r\n\r\n\t ERROR reading [ " + name + " ]");
    return;
  }
  // Takes a last line that has no line end after it.
  if (!line.empty()) finishLine();
  rt::out("Loaded : " + name);
}

std::string_view ConfigTokens::trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::optional<ConfigEntry> ConfigTokens::tokenize(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  ConfigEntry e;
  e.key = std::string(line.substr(0, eq));
  e.value = std::string(line.substr(eq + 1));
  return e;
}

std::string ConfigTokens::convertText(std::string_view raw) {
  std::string s(raw);
  // Quotes become blanks and blanks beside commas are dropped: "a , b" becomes "a ,b" and then
  // "a,b".
  for (char& c : s)
    if (c == '"') c = ' ';
  s = replaceAll(s, ", ", ",");
  s = replaceAll(s, " ,", ",");
  return std::string(trim(s));
}

const ConfigEntry* ConfigTokens::find(std::string_view key) const {
  // Linear scan in reading order, so the first matching entry wins.
  for (const auto& e : tokenTable_)
    if (common::equalsNoCase(e.key, key)) return &e;
  return nullptr;
}

const std::string* ConfigTokens::rawValue(std::string_view key) const {
  const ConfigEntry* e = find(key);
  return e ? &e->value : nullptr;
}

bool ConfigTokens::firstComplaint(const ConfigEntry& e) const {
  std::lock_guard<std::mutex> g(complaints_->mutex);
  // insert reports true only the first time for an entry, so each entry is complained about at
  // most once.
  return complaints_->said.insert(&e).second;
}

std::optional<std::string> ConfigTokens::getStringParam(std::string_view key) const {
  const std::string* v = rawValue(key);
  if (!v) return std::nullopt;
  return convertText(*v);
}

int ConfigTokens::getIntParam(std::string_view key) const {
  const std::string* v = rawValue(key);
  // A missing key or an empty value gives -1.
  if (!v || v->empty()) return -1;
  const std::string& s = *v;
  // Only a single leading minus followed by digits is accepted: "+5", " 5" and "-" all throw.
  size_t i = (s[0] == '-') ? 1 : 0;
  if (i == s.size()) throw NumberFormatError("For input string: \"" + s + "\"");
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') throw NumberFormatError("For input string: \"" + s + "\"");
  errno = 0;
  long long n = std::strtoll(s.c_str(), nullptr, 10);
  // Values outside the 32-bit int range, such as "2147483648", throw.
  if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) throw NumberFormatError("For input string: \"" + s + "\"");
  return int(n);
}

double ConfigTokens::getDoubleParam(std::string_view key) const {
  const std::string* v = rawValue(key);
  if (!v || v->empty()) return -1.0;
  // Unlike getIntParam, blanks around the value are trimmed here.
  std::string t(trim(*v));
  // Plain decimal forms only: no hexadecimal, infinity or NaN spellings.
  bool digit = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') throw NumberFormatError("For input string: \"" + *v + "\"");
  }
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  // A required digit rejects "." or "e" alone, and the end check rejects partial reads such as
  // "1.2.3", where strtod stops after "1.2".
  if (!digit || t.empty() || end != t.c_str() + t.size()) throw NumberFormatError("For input string: \"" + *v + "\"");
  // "1e999" reads as infinity: a weight or limit that is not finite is no number.
  if (!std::isfinite(d)) throw NumberFormatError("For input string: \"" + *v + "\"");
  return d;
}

bool ConfigTokens::getBoolParam(std::string_view key) const {
  const std::string* v = rawValue(key);
  if (!v) return false;
  // Only "1" or a value whose first character is t, T, y or Y is true; "0", "no" and " yes" are
  // false.
  if (*v == "1") return true;
  if (v->empty()) return false;
  char c = (*v)[0];
  return c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

}  // namespace email::util
