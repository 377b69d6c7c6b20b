// ContentCheck.cpp - content, HTML and subject rules.
#include "qvext/ContentCheck.h"

#include "common/Cp1252.h"
#include "qvext/HtmlFilters.h"
#include "qvext/Regex.h"
#include "qvext/Trace.h"
#include "qvext/WebBug.h"

namespace qvext {
namespace {

// The hidden-text rule: "<", the nearest style="..." or style='...' after
// it, the nearest colour #FxFxFx in quotes after that, the nearest ">" after
// that; a match whose text holds no "<a ". Evaluated step by step, which
// finds the same leftmost-lazy match as the single pattern
//   <.*?style\s*=\s*["'].*?color:\s*#F[0-9a-f]F[0-9a-f]F[0-9a-f]\s*["'].*?>
// in linear time, whatever the tag list holds.
bool hiddenText(std::string_view tags) {
  // Only the first "<" starts the rule; the style search begins just after it.
  size_t lt = tags.find('<');
  if (lt == std::string_view::npos) return false;
  Regex::Match style, colour;
  if (!Regex::get("style\\s*=\\s*[\"']").search(tags, lt + 1, style)) return false;
  // The "F" digits match either case but the others only lower case; checkContent lowers the tags
  // before this runs.
  if (!Regex::get("color:\\s*#[Ff][0-9a-f][Ff][0-9a-f][Ff][0-9a-f]\\s*[\"']").search(tags, style.end, colour)) {
    return false;
  }
  size_t gt = tags.find('>', colour.end);
  if (gt == std::string_view::npos) return false;
  // The tested span runs from the first "<" to the ">" after the colour: "<span
  // style=\"color:#fafafa\">" gives true, and any "<a " in that span gives false.
  return tags.substr(lt, gt + 1 - lt).find("<a ") == std::string_view::npos;
}

bool matches(std::string_view pattern, std::string_view text) {
  Regex::Match m;
  return Regex::get(pattern).search(text, 0, m);
}

size_t position(std::string_view text, std::string_view word) {
  size_t at = text.find(word);
  // One-based so 0 can mean absent: "<body" at index 0 gives 1.
  return at == std::string_view::npos ? 0 : at + 1;
}

const char* structureRule(std::string_view tags) {
  size_t body = position(tags, "<body");
  size_t cbody = position(tags, "</body>");
  size_t html = position(tags, "<html");
  // A doctype counts as the opening html when "<html" is missing.
  if (html == 0) html = position(tags, "<!doctype");
  size_t chtml = position(tags, "</html>");
  size_t map = position(tags, "<map");
  size_t img = position(tags, "<img");
  // The checks run in this order and the first that fails names the rule.
  if (body && !html) return "Missing <HTML>";
  if (body && !cbody) return "Missing </BODY>";
  if (cbody && !body) return "Missing <BODY>";
  if (chtml && !html) return "Missing <HTML>";
  if (html && !chtml) return "Missing </HTML>";
  if (html && !body) return "Missing <BODY>";
  // chtml is the one-based start of "</html>", 7 characters long, so this fires when more than 10
  // characters follow it: "</html>" at index 100 in 118 characters leaves 11.
  if (html && static_cast<long long>(tags.size()) - static_cast<long long>(chtml) > 16) {
    return "Content after </HTML>";
  }
  if (countOccurrences(tags, "</body>") > 1) return "Multiple </BODY>";
  if (countOccurrences(tags, "</html>") > 1) return "Multiple </HTML>";
  if (countOccurrences(tags, "<body") > 1) return "Multiple <BODY>";
  if (countOccurrences(tags, "<html") > 1) return "Multiple <HTML>";
  // A map or image needs both an opening html and a body.
  if ((!html || !body) && (map || img)) return "Map / Img without HTML / BODY";
  return nullptr;
}

}  // namespace

int32_t isGoodSubject(std::string_view subject) {
  for (unsigned char c : subject) {
    // Any byte above 127 fails the subject; an empty subject passes.
    if (c > 127) return 0;
  }
  return 1;
}

std::string normalizeContent(std::string_view content) {
  std::string text;
  try {
    text = removeEncodes(content);
  } catch (const std::exception&) {
    text.clear();  // the buffer stays empty when RemoveEncodes fails
  }
  // Soft line breaks "=\r\n" are removed first, then any run of two or more whitespace characters
  // becomes one space.
  text = Regex::get("(\\=\\r\\n)").replaceAll(text, "");
  return Regex::get("((\\s{2,})|(  ))").replaceAll(text, " ");
}

int32_t countOccurrences(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  int32_t n = 0;
  size_t pos = 0;
  while ((pos = text.find(part, pos)) != std::string_view::npos) {
    ++n;
    // Matches do not overlap: "aa" in "aaa" counts once.
    pos += part.size();
  }
  return n;
}

int32_t passedHtmlRules(std::string_view tags, std::string& reason) {
  reason = "Passed HTML rules";
  int32_t result = 1;
  try {
    // The first three rules all run, so reason names the last of them to match; the onload rule
    // runs only when none of them matched.
    if (hiddenText(tags)) {
      reason = "cHiddenText";
      result = 0;
    }
    if (matches("((?-g)(font-size:)(\\s*)([01]px))", tags)) {
      reason = "cFontSize1";
      result = 0;
    }
    if (matches("((?-g)(font\\s*size)(\\s*)([01]))", tags)) {
      reason = "cFontSize2";
      result = 0;
    }
    if (result == 1 && matches("((?-g)(<body)(\\s+)(onload))", tags)) {
      reason = "cOnLoadScript";
      result = 0;
    }
    // Structure rules are tried only after every content rule has passed.
    if (result == 0) return 0;
    if (const char* rule = structureRule(tags)) {
      reason = std::string("Pos rule: ") + rule;
      return 0;
    }
    return 1;
  } catch (const std::exception&) {
    // On an exception the result so far is returned: 0 if a rule had matched, otherwise 1.
    return result;
  }
}

void checkContent(EmailMsg& msg, bool blockForeign) {
  // The subject rule applies only when blockForeign is set.
  if (blockForeign && isGoodSubject(msg.subject()) == 0) {
    msg.setVerdict("ERROR: bad subject\r\n\t" + msg.subject());
    trace("  " + msg.verdict());
    return;
  }
  std::string text(trimControls(normalizeContent(msg.content())));
  int32_t n = 0;
  std::string tags = getHtmlTokens(text, n);
  // A tag list as long as the text, with at least 4 tokens, means the message is all markup.
  if (tags.size() >= text.size() && n >= 4) {
    msg.setVerdict("ERROR: Message contains only HTML tags");
    trace("  " + msg.verdict());
    return;
  }
  trace("  " + std::to_string(n) + " HTML tokens found");
  // Lowered only after the length test; the rule patterns are written in lower case.
  tags = common::asciiLower(tags);
  std::string reason;
  if (passedHtmlRules(tags, reason) == 0) {
    msg.setVerdict("ERROR: " + reason);
    trace("  " + msg.verdict());
    return;
  }
  std::string detail;
  bool written = false;
  // A web bug sets the verdict but the trace leaves out the detail.
  if (hasWebBug(tags, detail, written) == 1) {
    msg.setVerdict("ERROR: found WebBug\r\n\t" + detail);
    trace("  ERROR: found WebBug");
  }
}

}  // namespace qvext
