// UtilText.cpp - word separator, links and hosts, clickable images, message
// files and fixed-width texts. Every scanner is a single linear pass.
#include <exception>

#include "email/ExceptionDisplay.h"
#include "email/filter/Domains.h"
#include "email/filter/GramIndex.h"
#include "email/filter/LinkIndex.h"
#include "email/filter/StoredCopy.h"
#include "email/filter/Util.h"
#include "email/rt/Log.h"
#include "platform/Files.h"

namespace email::filter {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// startsHttp: "http" in any case at i.
bool startsHttpNoCase(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return false;
  return lowerAscii(s[i]) == 'h' && lowerAscii(s[i + 1]) == 't' && lowerAscii(s[i + 2]) == 't' &&
         lowerAscii(s[i + 3]) == 'p';
}

// lineEnd: the first CR or LF at or after i, or the text's end.
size_t lineEnd(std::string_view s, size_t i) {
  while (i < s.size() && !isLineEnd(s[i])) ++i;
  return i;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, i)) {
    out.append(s, i, at - i);
    out.append(to);
    i = at + from.size();
  }
  out.append(s, i);
  return out;
}

bool isUrlTerminator(char c) { return c == '<' || isSpace(c) || c == '"' || c == '>' || c == '?'; }

}  // namespace

std::string Util::getRegXDelim() { return "((\\p{Punct})|(\\p{Space}))"; }

bool Util::isDelim(unsigned char c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

std::vector<std::string_view> Util::split(std::string_view text) {
  std::vector<std::string_view> pieces;
  forEachWord(text, [&](std::string_view w) { pieces.push_back(w); });
  return pieces;
}

std::optional<std::string> Util::getURLList(const std::optional<std::string>& textOpt) {
  if (!textOpt) return std::nullopt;
  std::string_view text = *textOpt;
  // Steps 1 to 3; the index of step 1 is gone before step 8 builds its own.
  std::string a;
  {
    // Step 1: every "http://" match, from its start to the last terminator of
    // its line (the line's own CR or LF counts as one).
    LinkIndex found;
    found.reserve(text.size() + text.size() / 4 + 2);  // a match is 8 bytes or more, and adds its CR LF
    size_t i = 0;
    while (i + 7 <= text.size()) {
      size_t h = i;
      while (h + 7 <= text.size() && !(startsHttpNoCase(text, h) && text.compare(h + 4, 3, "://") == 0)) ++h;
      if (h + 7 > text.size()) break;
      size_t e = lineEnd(text, h + 7);
      size_t last = std::string_view::npos;
      size_t limit = e < text.size() ? e : text.size() - 1;
      for (size_t k = limit + 1; k > h + 7; --k) {
        if (isUrlTerminator(text[k - 1])) {
          last = k - 1;
          break;
        }
      }
      if (last == std::string_view::npos) {
        // No later "http://" of this line can end in a terminator either.
        i = e;
        continue;
      }
      std::string_view g = text.substr(h, last + 1 - h);
      i = last + 1;
      bool skipped = false;
      for (std::string_view d : kSkippedWebDomains) {
        if (g.find(d) != std::string_view::npos) skipped = true;
      }
      if (skipped || found.contains(g)) continue;
      found.add(g);
    }
    // Step 3: the first cleaning of the list.
    const std::string& raw = found.text();
    a.reserve(raw.size());
    for (size_t k = 0; k < raw.size(); ++k) {
      if (k + 1 < raw.size() && ((raw[k] == '"' && isSpace(raw[k + 1])) || (raw[k] == '\r' && raw[k + 1] == '\n'))) {
        ++k;
        continue;
      }
      a.push_back(raw[k]);
    }
  }
  // Steps 4 to 7.
  a = replaceAll(a, "///", "//");
  a = replaceAll(a, "<,", "");
  a = replaceAll(a, "\"", "\r\n");
  a = replaceAll(a, ")", "\r\n");
  a = replaceAll(a, "'", "\r\n");
  a = replaceAll(a, "]", "");
  // Step 8: tokens of ten characters or more beginning "http://", once each.
  LinkIndex b;
  b.reserve(a.size() + a.size() / 10 + 2);  // a token of 10 bytes or more and its separator give it and CR LF
  size_t start = 0;
  auto isTokenSep = [](char c) { return c == '<' || c == '>' || c == ')' || c == '(' || c == ' ' || isLineEnd(c); };
  for (size_t k = 0; k <= a.size(); ++k) {
    if (k < a.size() && !isTokenSep(a[k])) continue;
    std::string_view t = std::string_view(a).substr(start, k - start);
    start = k + 1;
    if (t.size() >= 10 && t.starts_with("http://") && !b.contains(t)) b.add(t);
  }
  return b.text();
}

std::string Util::getDomainList(const std::optional<std::string>& linksOpt) {
  if (!linksOpt) return "";
  std::string_view links = *linksOpt;
  // Step 1: lines whose link ends in "/" or "?" followed by a blank, CR LF or ">".
  std::string s;
  size_t i = 0;
  while (i < links.size()) {
    size_t h = i;
    size_t bodyStart = 0;
    for (; h + 5 <= links.size(); ++h) {
      if (!startsHttpNoCase(links, h)) continue;
      if (links[h + 4] == ':') {
        bodyStart = h + 5;
        break;
      }
      if (h + 6 <= links.size() && lowerAscii(links[h + 4]) == 's' && links[h + 5] == ':') {
        bodyStart = h + 6;
        break;
      }
    }
    if (h + 5 > links.size()) break;
    size_t e = lineEnd(links, bodyStart);
    // The last "/" or "?" of the line (at or after bodyStart) followed by a
    // blank, ">" or CR LF.
    size_t matchEnd = std::string_view::npos;
    for (size_t k = e; k > bodyStart; --k) {
      size_t p = k - 1;
      if (links[p] != '/' && links[p] != '?') continue;
      if (p + 1 < links.size()) {
        char n = links[p + 1];
        if (n == ' ' || n == '>') {
          matchEnd = p + 2;
          break;
        }
        if (n == '\r' && p + 2 < links.size() && links[p + 2] == '\n') {
          matchEnd = p + 3;
          break;
        }
      }
    }
    if (matchEnd == std::string_view::npos) {
      // A later "http" of this line sees only part of the same line.
      i = e > h ? e : h + 1;
      continue;
    }
    s.append(links.substr(h, matchEnd - h));
    s.append("\r\n");
    i = matchEnd;
  }
  // Step 2 and 3: drop "http://", and each line's first "/" with the rest of the line.
  s = replaceAll(s, "http://", "");
  std::string cut;
  cut.reserve(s.size());
  for (size_t k = 0; k < s.size();) {
    if (s[k] == '/') {
      size_t e = lineEnd(s, k + 1);
      if (e + 1 < s.size() && s[e] == '\r' && s[e + 1] == '\n') {
        cut.append("\r\n");
        k = e + 2;
        continue;
      }
      cut.append(s, k, e - k);
      k = e;
      continue;
    }
    cut.push_back(s[k]);
    ++k;
  }
  // Step 4: distinct hosts, ".edu" hosts left out.
  std::vector<std::string_view> tokens;
  std::string_view cv = cut;
  for (size_t start = 0, k = 0; k <= cv.size(); ++k) {
    if (k < cv.size() && !isLineEnd(cv[k])) continue;
    if (k > start) tokens.push_back(cv.substr(start, k - start));
    start = k + 1;
  }
  GramIndex t;
  for (size_t k = 0; k < tokens.size(); ++k) {
    std::string_view d = tokens[k];
    if (t.contains(d) || d.ends_with(".edu")) continue;
    t.append(d);
    if (k + 1 < tokens.size()) t.append(",");
  }
  // Step 5: rebuild without empty pieces or parts.
  std::string result;
  std::string_view tv = t.text();
  for (size_t start = 0, k = 0; k <= tv.size(); ++k) {
    if (k < tv.size() && tv[k] != ',') continue;
    std::string_view piece = tv.substr(start, k - start);
    start = k + 1;
    std::string rebuilt;
    for (size_t ps = 0, pk = 0; pk <= piece.size(); ++pk) {
      if (pk < piece.size() && piece[pk] != '.') continue;
      if (pk > ps) {
        if (!rebuilt.empty()) rebuilt.push_back('.');
        rebuilt.append(piece.substr(ps, pk - ps));
      }
      ps = pk + 1;
    }
    if (rebuilt.empty()) continue;
    if (!result.empty()) result.push_back(',');
    result.append(rebuilt);
  }
  return result;
}

bool Util::clickableImage(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t start = 0, k = 0; k <= text.size(); ++k) {
    if (k < text.size() && !isLineEnd(text[k])) continue;
    lines.push_back(text.substr(start, k - start));
    start = k + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  bool inAnchor = false;
  for (std::string_view line : lines) {
    if (!inAnchor) {
      if (line.starts_with("<a ")) inAnchor = true;
    } else if (line.starts_with("<img ")) {
      return true;
    } else if (line.starts_with("</a>")) {
      inAnchor = false;
    }
  }
  return false;
}

std::optional<std::string> Util::readMessage(const std::string& path) {
  if (!platform::fileExists(path)) {
    rt::out("\r\n\r\nUtil.readMessage:\t Could not find [ " + path + " ]");
    return std::nullopt;
  }
  // Only a regular file is read: a FIFO or a device would never end, and a
  // link is not followed.
  std::optional<std::string> bytes = platform::readRegularFile(path);
  if (!bytes) {
    rt::out("\r\n\r\n\t ERROR reading [ " + path + " ]");
    return std::nullopt;
  }
  // Every line (ended by LF, CR or CR LF) followed by CR LF.
  std::string text;
  text.reserve(bytes->size() + bytes->size() / 32 + 2);
  const std::string& b = *bytes;
  for (size_t k = 0; k < b.size(); ++k) {
    if (b[k] == '\r') {
      if (k + 1 < b.size() && b[k + 1] == '\n') ++k;
      text.append("\r\n");
    } else if (b[k] == '\n') {
      text.append("\r\n");
    } else {
      text.push_back(b[k]);
    }
  }
  if (!b.empty() && b.back() != '\n' && b.back() != '\r') text.append("\r\n");
  // Stored copies carry the engine's own marks, which no arriving message
  // has, and a copy from the POP3 proxy is the server's whole reply: they
  // are read as the message arrived.
  text = StoredCopy::asArrived(text);

  std::string header = getMessageHeaders(util::Message::parse(text));
  int slot = MsgCreate(text, false);
  if (slot == -1) return std::nullopt;
  std::optional<std::string> content;
  std::optional<std::string> plain;
  try {
    content = MsgContent(slot, text.size());
    if (content) plain = RemoveHtmlTokens(*content);
  } catch (...) {
    MsgRelease(slot);
    throw;
  }
  MsgRelease(slot);
  if (!content) throw MissingValueError("no body text for " + path);
  // The library removed nothing: the body adds no text.
  return header + plain.value_or("");
}

std::string Util::get822String(const util::Message& message) {
  try {
    return message.toString();
  } catch (const util::MessagingError&) {
    return "";
  } catch (const std::exception& e) {
    ExceptionDisplay::printException(e);
    rt::err("Exception in filter.Util : get822String");
    return "";
  }
}

std::string Util::getMessageHeaders(const util::Message& message) { return message.headerText(); }

std::string Util::zeroPad(int64_t number, size_t width) {
  std::string s = std::to_string(number);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string Util::padRight(std::string_view text, size_t width) {
  if (text.size() >= width) return std::string(text.substr(0, width));
  std::string s(text);
  s.append(width - text.size(), ' ');
  return s;
}

std::string Util::padNumber(int64_t number, size_t width1, size_t width2) {
  std::string s = std::to_string(number);
  if (s.size() < width1) s.insert(0, width1 - s.size(), ' ');
  if (s.size() < width2) s.append(width2 - s.size(), ' ');
  return s;
}

}  // namespace email::filter
