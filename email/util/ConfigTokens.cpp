#include "email/util/ConfigTokens.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <strings.h>

#include "common/CommaText.h"
#include "common/Cp1252.h"
#include "email/rt/Log.h"

namespace email::util {

namespace {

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

}  // namespace

ConfigTokens::ConfigTokens(const std::string& fileList) {
  for (const auto& n : common::splitAtCommas(fileList)) readFile(n);
}

void ConfigTokens::readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in.is_open()) {
    rt::out("\r\n\r\n\t Could not find [ " + name + " ]");
    return;
  }
  // A line ends at CR, at LF or at CR LF.
  std::string line;
  auto finishLine = [&] {
    std::string_view t = trim(line);
    bool skip = t.empty() || t[0] == '#' || (t.front() == '[' && t.back() == ']');
    if (!skip) {
      if (auto e = tokenize(t)) tokenTable_.push_back(std::move(*e));
    }
    line.clear();
  };
  char buf[8192];
  bool pendingCR = false;
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      char c = buf[i];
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
  if (in.bad()) {
    rt::out("\r\n\r\n\t ERROR reading [ " + name + " ]");
    return;
  }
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
  return ConfigEntry{std::string(line.substr(0, eq)), std::string(line.substr(eq + 1))};
}

std::string ConfigTokens::convertText(std::string_view raw) {
  std::string s(raw);
  for (char& c : s)
    if (c == '"') c = ' ';
  s = replaceAll(s, ", ", ",");
  s = replaceAll(s, " ,", ",");
  return std::string(trim(s));
}

const std::string* ConfigTokens::rawValue(std::string_view key) const {
  for (const auto& e : tokenTable_)
    if (common::equalsNoCase(e.key, key)) return &e.value;
  return nullptr;
}

std::optional<std::string> ConfigTokens::getStringParam(std::string_view key) const {
  const std::string* v = rawValue(key);
  if (!v) return std::nullopt;
  return convertText(*v);
}

int ConfigTokens::getIntParam(std::string_view key) const {
  const std::string* v = rawValue(key);
  if (!v || v->empty()) return -1;
  const std::string& s = *v;
  size_t i = (s[0] == '-') ? 1 : 0;
  if (i == s.size()) throw NumberFormatError("For input string: \"" + s + "\"");
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') throw NumberFormatError("For input string: \"" + s + "\"");
  errno = 0;
  long long n = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) throw NumberFormatError("For input string: \"" + s + "\"");
  return int(n);
}

double ConfigTokens::getDoubleParam(std::string_view key) const {
  const std::string* v = rawValue(key);
  if (!v || v->empty()) return -1.0;
  std::string t(trim(*v));
  // Plain decimal forms only: no hexadecimal, infinity or NaN spellings.
  bool digit = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') throw NumberFormatError("For input string: \"" + *v + "\"");
  }
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (!digit || t.empty() || end != t.c_str() + t.size()) throw NumberFormatError("For input string: \"" + *v + "\"");
  // "1e999" reads as infinity: a weight or limit that is not finite is no number.
  if (!std::isfinite(d)) throw NumberFormatError("For input string: \"" + *v + "\"");
  return d;
}

bool ConfigTokens::getBoolParam(std::string_view key) const {
  const std::string* v = rawValue(key);
  if (!v) return false;
  if (*v == "1") return true;
  if (v->empty()) return false;
  char c = (*v)[0];
  return c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

}  // namespace email::util
