// CommaText.cpp - list splitter and comma-text writer.
#include "common/CommaText.h"

namespace common {
namespace {

// Separators are bytes 1 to 32. NUL is not one, so it stays inside an unquoted entry.
bool isSeparatorChar(unsigned char c) { return c >= 1 && c <= ' '; }

}  // namespace

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && isSeparatorChar(static_cast<unsigned char>(text[i]))) ++i;
  while (i < n) {
    std::string entry;
    // If no closing quote is found, the entry runs to the end of the text: "\"unclosed" gives
    // {"unclosed"}.
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote stands for one quote, so "\"say \"\"hi\"\"\"" gives say "hi".
          if (i + 1 < n && text[i + 1] == '"') {
            entry += '"';
            i += 2;
            continue;
          }
          ++i;  // the closing quote
          break;
        }
        entry += text[i++];
      }
    } else {
      // This can be empty when text[i] is already a comma: ",a" gives {"", "a"}.
      size_t start = i;
      while (i < n && text[i] != ',' && !isSeparatorChar(static_cast<unsigned char>(text[i]))) ++i;
      entry.assign(text.substr(start, i - start));
    }
    out.push_back(std::move(entry));
    while (i < n && isSeparatorChar(static_cast<unsigned char>(text[i]))) ++i;
    // Only one comma is passed here, so in "a,,b" the second comma starts an empty entry. Text
    // after a closing quote with no comma, as in "\"a\"b", becomes a separate entry: {"a", "b"}.
    if (i < n && text[i] == ',') {
      ++i;
      if (i == n) {
        out.emplace_back();  // a trailing comma adds one empty entry
        break;
      }
      while (i < n && isSeparatorChar(static_cast<unsigned char>(text[i]))) ++i;
    }
  }
  return out;
}

std::string commaText(const std::vector<std::string>& items) {
  std::string out;
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out += ',';
    const std::string& item = items[k];
    bool quote = false;
    for (unsigned char c : item) {
      // The test includes NUL and all control bytes, so such items always come out quoted.
      if (c <= ' ' || c == '"' || c == ',') {
        quote = true;
        break;
      }
    }
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::vector<std::string> splitAtCommas(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      break;
    }
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  return pieces;
}

}  // namespace common
