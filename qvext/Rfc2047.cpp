// Rfc2047.cpp - encoded-word decoder over iconv.
#include "qvext/Rfc2047.h"

#include "common/Cp1252.h"
#include "common/DigitValues.h"
#include "qvext/LineDecoders.h"

namespace qvext {
namespace {

using common::hexDigitValue;

std::string decodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// One encoded word starting at pos ("=?"): its decoded text and its end.
bool parseWord(std::string_view s, size_t pos, std::string& decoded, size_t& end) {
  size_t q1 = s.find('?', pos + 2);
  if (q1 == std::string_view::npos || q1 == pos + 2) return false;
  if (q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
  char enc = common::asciiUpperChar(s[q1 + 1]);
  if (enc != 'Q' && enc != 'B') return false;
  size_t close = s.find("?=", q1 + 3);
  if (close == std::string_view::npos) return false;
  std::string_view charset = s.substr(pos + 2, q1 - pos - 2);
  if (charset.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  size_t star = charset.find('*');  // RFC 2231 language suffix
  if (star != std::string_view::npos) charset = charset.substr(0, star);
  std::string_view text = s.substr(q1 + 3, close - q1 - 3);
  std::string bytes = (enc == 'Q') ? decodeQ(text) : decodeBase64Line(text);
  decoded = common::toCp1252(bytes, charset);
  end = close + 2;
  return true;
}

}  // namespace

std::string decodeHeaderText(std::string_view value) {
  if (value.find("=?") == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size());
  size_t i = 0;
  size_t lastWordEnd = std::string_view::npos;
  while (i < value.size()) {
    size_t at = value.find("=?", i);
    if (at == std::string_view::npos) {
      out.append(value.substr(i));
      break;
    }
    std::string decoded;
    size_t end = 0;
    if (!parseWord(value, at, decoded, end)) {
      out.append(value.substr(i, at + 2 - i));
      i = at + 2;
      lastWordEnd = std::string_view::npos;
      continue;
    }
    std::string_view between = value.substr(i, at - i);
    bool onlyBlanks = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (!(lastWordEnd == i && onlyBlanks)) out.append(between);
    out += decoded;
    i = end;
    lastWordEnd = end;
  }
  return out;
}

}  // namespace qvext
