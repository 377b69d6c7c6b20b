/*
 * Reduces header text to address strings by line rules: ReadHeaderAddresses finds the first
 * matching header line and its TAB-started continuations and passes each line's text to
 * SplitAddresses, while ExtractAddress and WithoutControls cut one piece down to a bare address
 * fit for a settings list.
 */
#include "qv_retrain/AddressUtils.h"

#include "common/Cp1252.h"

namespace qv_retrain {

using common::trimBlanks;

std::string ExtractAddress(std::string_view text) {
  text = trimBlanks(text);
  size_t lt = text.find('<');
  if (lt == std::string_view::npos) return std::string(text);
  size_t gt = text.find('>', lt + 1);
  // An unclosed "<" gives nothing: "x <y" yields an empty string.
  if (gt == std::string_view::npos) return "";
  return std::string(text.substr(lt + 1, gt - lt - 1));
}

std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out += c;
  }
  return out;
}

std::vector<std::string> SplitAddresses(std::string_view text, size_t max) {
  // One pass that stops at the last piece asked for: the text beyond it is
  // never copied (a dropped message's header may hold millions of commas).
  std::vector<std::string> out;
  if (max == 0) return out;
  std::string piece;
  size_t run = 0;  // where the text not yet copied to piece begins
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '"' && c != ',') continue;
    // A quote or a comma ends a run; the run goes into piece and the quote itself is dropped, so
    // the comma inside "\"Smith, John\"" still splits.
    if (i > run) piece.append(text.substr(run, i - run));
    run = i + 1;
    if (c == '"') continue;
    out.emplace_back(trimBlanks(piece));
    piece.clear();
    if (out.size() == max) return out;
  }
  piece.append(text.substr(run));
  out.emplace_back(trimBlanks(piece));
  return out;
}

std::vector<std::string> ReadHeaderAddresses(std::string_view text, std::string_view header, size_t max) {
  std::vector<std::string> out;
  bool found = false;
  size_t pos = 0;
  while (pos < text.size() && out.size() < max) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end + 1;
    std::string_view rest;
    if (!found) {
      if (!common::startsWithNoCase(line, header)) continue;
      found = true;
      // The character right after the header, usually a blank, is skipped; a line no longer than
      // the header adds no text.
      rest = line.size() > header.size() ? line.substr(header.size() + 1) : std::string_view();
    } else {
      if (line.empty() || line[0] != '\t') break;
      rest = line;
    }
    // Passing the room left as max keeps the total at most max: with max 4 and 3 already taken,
    // one more is asked for.
    for (auto& a : SplitAddresses(rest, max - out.size())) out.push_back(std::move(a));
  }
  return out;
}

}  // namespace qv_retrain
