// WebBug.cpp - web-bug detection over a tag list.
#include "qvext/WebBug.h"

#include <vector>

#include "qvext/Regex.h"
#include "qvext/Trace.h"

namespace qvext {
namespace {

// Any tag line containing a base href switches the tracking test away from requiring an absolute
// address.
constexpr std::string_view kBase = "(?i-g)<base href(.*?)";
// Matches an img tag whose height is a single digit 0 to 3 followed by a non-digit or ">", so
// "height=10" does not match.
constexpr std::string_view kSizeHeight =
    "((?-g)<img.*? +height *((\\=)|(\\=3D))( *)(['\"]*)([0123])((\\D.*(>))|(>))([\\r\\n]))";
constexpr std::string_view kSizeWidth =
    "((?-g)<img.*? +width *((\\=)|(\\=3D))( *)(['\"]*)([0123])((\\D.*(>))|(>))([\\r\\n]))";
constexpr std::string_view kHidden = "(?-g)<img.*? .*(display:none).*>\\s";
// Every alternative ends in a white-space character, which is why the words tested get a line end
// appended.
constexpr std::string_view kTrack =
    "(?-g).*((([\\?\\=\\$\\@\\!\\&\\*].*?([\\?\\=\\&\\@])[^\\s]+\\s))|(click.*\\s)|(email\\=.*\\s)|(http://.*\\s))";
constexpr std::string_view kUrl =
    "(?-g)http://([_a-z\\d\\-]+(\\.[_a-z\\d\\-]+)+)((:\\d+)|())((/[ _a-z\\d\\-\\\\\\.]*)).+";

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Pieces between every single white-space character, quotes and ">" removed.
std::vector<std::string> pieces(std::string_view text) {
  // Starts with one empty piece, and each white-space character starts a new one, so runs of white
  // space leave empty pieces. For example, `src="a.gif">` becomes `src=a.gif`.
  std::vector<std::string> out(1);
  for (char c : text) {
    if (isWhite(c)) {
      out.emplace_back();
    } else if (c != '"' && c != '\'' && c != '>') {
      out.back() += c;
    }
  }
  return out;
}

std::string_view sub(std::string_view s, const Regex::Match& m) { return s.substr(m.begin, m.end - m.begin); }

}  // namespace

bool matchTrackingUrl(std::string_view pattern, std::string_view word, std::string& detail) {
  // Cleared first, so a word that does not match leaves the detail empty, not holding the caller's
  // old text.
  detail.clear();
  try {
    std::string text(word);
    // The appended CR gives the tracking pattern its closing white space. A matched detail
    // therefore ends in "\r".
    text += "\r\n";
    Regex::Match m;
    if (!Regex::get(pattern, true).search(text, 0, m)) return false;
    detail = std::string(sub(text, m).substr(0, kWebBugDetailMax));
    return true;
  } catch (const std::exception& e) {
    trace(std::string("GetBug-2: ") + e.what());
    detail = "WebBug detected";
    return true;
  }
}

int32_t hasWebBug(std::string_view tags, std::string& detail, bool& detailWritten) {
  detailWritten = false;
  // One budget covers every pattern search of this call, across all lines and pieces.
  PatternBudget budget(kWebBugBudgetNanos);
  size_t tried = 0;
  // tracks: the tracking test of one src piece, within the search's bounds
  // (a spent bound fails the whole search).
  auto tracks = [&](const std::string& tracking, std::string_view piece, std::string_view suffix) {
    budget.check();
    // The thousand-and-first tested piece throws, which ends the whole search with 0.
    if (++tried > kWebBugMaxPieces) throw RegexError("too many src pieces");
    // Set before the test because matchTrackingUrl always rewrites the detail, even when nothing
    // matches.
    detailWritten = true;
    std::string word(piece.substr(0, kWebBugMaxPieceLength));
    word += suffix;
    return matchTrackingUrl(tracking, word, detail);
  };
  try {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
      size_t at = tags.find("\r\n", start);
      if (at == std::string_view::npos) {
        lines.push_back(tags.substr(start));
        break;
      }
      lines.push_back(tags.substr(start, at - start));
      start = at + 2;
    }
    // Base tags are found in a full first pass, so a base tag on any line changes the pattern used
    // for every image.
    bool baseHref = false;
    const Regex& base = Regex::get(kBase, true);
    for (std::string_view line : lines) {
      std::string t(line);
      t += "\r\n";
      Regex::Match m;
      if (base.search(t, 0, m)) {
        trace("\tFound Base Href ... Looking for WebBug");
        baseHref = true;
      }
    }
    // Without a base href, kUrl requires an absolute http address ahead of the tracking part. With
    // a base href, a relative src such as pixel.gif?u=9 can match on its own.
    const std::string tracking = baseHref ? std::string(kTrack) : std::string(kUrl) + std::string(kTrack);
    const Regex& height = Regex::get(kSizeHeight, true);
    const Regex& width = Regex::get(kSizeWidth, true);
    const Regex& hidden = Regex::get(kHidden, true);
    for (std::string_view line : lines) {
      budget.check();
      std::string t(line);
      t += "\r\n";
      std::vector<Regex::Match> heights = height.findAll(t);
      // Only lines without a small height reach the hidden-image test, so a small height with a
      // large width is never checked for display:none.
      if (!heights.empty()) {
        for (const Regex::Match& hm : heights) {
          std::string_view mText = sub(t, hm);
          for (const Regex::Match& wm : width.findAll(mText)) {
            for (const std::string& piece : pieces(sub(mText, wm))) {
              if (piece.find("src") == std::string::npos) continue;
              // The width match's line end is white space that pieces drops, so it is added back
              // before the test.
              if (tracks(tracking, piece, "\r\n")) return 1;
            }
          }
        }
      } else {
        for (const Regex::Match& hm : hidden.findAll(t)) {
          for (const std::string& piece : pieces(sub(t, hm))) {
            if (piece.find("src") == std::string::npos) continue;
            if (tracks(tracking, piece, "")) return 1;
          }
        }
      }
    }
    return 0;
  } catch (const std::exception& e) {
    trace(std::string("WebBug: ") + e.what());
    return 0;
  }
}

}  // namespace qvext
