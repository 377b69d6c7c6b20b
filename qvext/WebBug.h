// WebBug.h - tiny or hidden images whose address carries tracking data.
//
//   std::string detail;
//   bool written = false;
//   int found = qvext::hasWebBug(lowerCaseTagList, detail, written);
//   // found 1: detail holds the offending address part (at most 1024 bytes)
//   // written false: no src piece was tested and a caller's buffer keeps its text
#ifndef QVEXT_WEBBUG_H
#define QVEXT_WEBBUG_H

#include <cstdint>
#include <string>
#include <string_view>

namespace qvext {

inline constexpr size_t kWebBugDetailMax = 1024;

// The bounds of one web-bug search (one message): the processor time of all
// its pattern searches, the number of src pieces tested for tracking data,
// and the length of a piece (a longer one is tested on its first
// kWebBugMaxPieceLength bytes). They are checked before each line and each
// tracking test; a spent bound fails the search as any error does (the
// line "WebBug: " + the reason, and 0).
inline constexpr int64_t kWebBugBudgetNanos = 200'000'000;
inline constexpr size_t kWebBugMaxPieces = 1000;
inline constexpr size_t kWebBugMaxPieceLength = 4096;

// hasWebBug: 1 when an image tag of the tag list (one tag per line, lines
// ended by CR LF) is a web bug. Never throws: a failure writes the line
// "WebBug: " + its text and gives 0.
int32_t hasWebBug(std::string_view tags, std::string& detail, bool& detailWritten);

// matchTrackingUrl: the tracking test of one address word; a search failure
// counts as a web bug with the detail "WebBug detected".
bool matchTrackingUrl(std::string_view pattern, std::string_view word, std::string& detail);

}  // namespace qvext

#endif  // QVEXT_WEBBUG_H
