// ContentCheck.h - subject, HTML and web-bug rules over a message's body.
//
//   qvext::checkContent(msg, false);    // sets msg's verdict or leaves it
//   std::string reason;
//   int ok = qvext::passedHtmlRules("<body>\r\n", reason);  // 0, "Pos rule: Missing <HTML>"
#ifndef QVEXT_CONTENTCHECK_H
#define QVEXT_CONTENTCHECK_H

#include <cstdint>
#include <string>
#include <string_view>

#include "qvext/EmailMsg.h"

namespace qvext {

inline constexpr size_t kReasonMax = 511;

// isGoodSubject: 1 when no byte of the subject is above 127.
int32_t isGoodSubject(std::string_view subject);
// normalizeContent: RemoveEncodes (an empty text when it fails), soft line
// breaks removed, white-space runs made one blank. Throws RegexError.
std::string normalizeContent(std::string_view content);
// passedHtmlRules: 1 when the tag list passes the style and structure rules;
// reason holds "Passed HTML rules" or the failed rule's reason. Never throws.
int32_t passedHtmlRules(std::string_view tags, std::string& reason);
// countOccurrences: non-overlapping, case-sensitive; 0 for an empty part.
int32_t countOccurrences(std::string_view text, std::string_view part);
// checkContent runs the rules in order; the first that fires sets the
// verdict. The subject rule (isGoodSubject) applies only with blockForeign
// (Block.ForeignEmail "yes"). Throws RegexError when the text cannot be
// examined.
void checkContent(EmailMsg& msg, bool blockForeign);

}  // namespace qvext

#endif  // QVEXT_CONTENTCHECK_H
