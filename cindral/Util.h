// Util.h - values read from the texts of answer elements that may be missing.
//
//   int n = Util::getIntValue(entry.values[kUnread], -1);
#ifndef CINDRAL_UTIL_H
#define CINDRAL_UTIL_H

#include <optional>
#include <string>

namespace cindral {

class Util {
 public:
  // getIntValue: the text trimmed of white space at both ends, as a signed
  // decimal integer; def when the element is missing (nullopt) or holds no
  // integer.
  static int getIntValue(const std::optional<std::string>& text, int def);
  // getBooleanValue: getIntValue(text, def ? 1 : 0) != 0.
  static bool getBooleanValue(const std::optional<std::string>& text, bool def);
  // getStringValue: the text as it stands, or def when the element is missing.
  static std::string getStringValue(std::optional<std::string> text, const std::string& def);
};

// percentDecode: %XY sequences decoded, everything else kept.
std::string percentDecode(const std::string& s);
// escapeUri: the characters a URI may not hold (controls, blanks, bytes
// above 126, and " < > \ ^ ` { | }) percent-encoded; everything else kept.
std::string escapeUri(const std::string& s);
// escapePath: a name as a URI path: all but unreserved characters, "/" and
// the sub-delimiters ":@!$&'()*+,;=" percent-encoded.
std::string escapePath(const std::string& s);
// pathOf: the path and query of an absolute URI (or the text itself when it
// is already a path), without a fragment.
std::string pathOf(const std::string& uri);
// equalsNoCase: ASCII letters compared without case.
bool equalsNoCase(const std::string& a, const std::string& b);

}  // namespace cindral

#endif  // CINDRAL_UTIL_H
