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

// CloseFinder gives the first "?=" at or after a position. The positions
// asked for only grow, so the text is scanned once in all: a search starts
// again only after the "?=" it found last.
class CloseFinder {
 public:
  explicit CloseFinder(std::string_view s) : s_(s) {}
  size_t from(size_t pos) {
    if (!searched_ || pos < searchedFrom_ || (close_ != std::string_view::npos && close_ < pos)) {
      close_ = s_.find("?=", pos);
      searchedFrom_ = pos;
      searched_ = true;
    }
    return close_;
  }

 private:
  std::string_view s_;
  size_t close_ = std::string_view::npos;
  size_t searchedFrom_ = 0;
  bool searched_ = false;
};

enum class Word { Decoded, NotAWord, NoClose };

// One encoded word starting at pos ("=?"): its decoded text and its end.
// NoClose: no "?=" follows, so neither this nor any later word can close.
Word parseWord(std::string_view s, size_t pos, CloseFinder& closes, std::string& decoded, size_t& end) {
  size_t q1 = s.find('?', pos + 2);
  if (q1 == std::string_view::npos) return Word::NoClose;
  if (q1 == pos + 2) return Word::NotAWord;
  if (q1 + 2 >= s.size() || s[q1 + 2] != '?') return Word::NotAWord;
  char enc = common::asciiUpperChar(s[q1 + 1]);
  if (enc != 'Q' && enc != 'B') return Word::NotAWord;
  size_t close = closes.from(q1 + 3);
  if (close == std::string_view::npos) return Word::NoClose;
  std::string_view charset = s.substr(pos + 2, q1 - pos - 2);
  if (charset.find_first_of(" \t\r\n") != std::string_view::npos) return Word::NotAWord;
  size_t star = charset.find('*');  // RFC 2231 language suffix
  if (star != std::string_view::npos) charset = charset.substr(0, star);
  std::string_view text = s.substr(q1 + 3, close - q1 - 3);
  std::string bytes = (enc == 'Q') ? decodeQ(text) : decodeBase64Line(text);
  decoded = common::toCp1252(bytes, charset);
  end = close + 2;
  return Word::Decoded;
}

}  // namespace

std::string decodeHeaderText(std::string_view value) {
  if (value.find("=?") == std::string_view::npos) return std::string(value);
  std::string out;
  out.reserve(value.size());
  size_t i = 0;
  size_t lastWordEnd = std::string_view::npos;
  CloseFinder closes(value);
  while (i < value.size()) {
    size_t at = value.find("=?", i);
    if (at == std::string_view::npos) {
      out.append(value.substr(i));
      break;
    }
    std::string decoded;
    size_t end = 0;
    Word word = parseWord(value, at, closes, decoded, end);
    if (word == Word::NoClose) {
      out.append(value.substr(i));
      break;
    }
    if (word == Word::NotAWord) {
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
