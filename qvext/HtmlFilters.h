// HtmlFilters.h - the fixed replace chains over message text.
//
//   qvext::removeHtmlTokens("<b>Hello</b>&nbsp;World")  -> "Hello ;World"
//   qvext::removeEncodes("line one=\r\ntwo\r\nthree")    -> "line onetwo three"
//   int n; qvext::getHtmlTokens("<p>1<b>2</b>", n)      -> "<p>\r\n<b>\r\n</b>\r\n", n = 3
//
// Each throws RegexError when a search fails (a match limit hit); the export
// shims turn that into the exports' failure results.
#ifndef QVEXT_HTMLFILTERS_H
#define QVEXT_HTMLFILTERS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace qvext {

// removeHtmlTokens strips entities, quoted-printable remnants and tags.
std::string removeHtmlTokens(std::string_view text);
// removeEncodes undoes common quoted-printable remnants, drops the title
// and flattens the text onto one line.
std::string removeEncodes(std::string_view text);
// getHtmlTokens lists the tags of text, each followed by CR LF; count is
// the number of tags.
std::string getHtmlTokens(std::string_view text, int32_t& count);

// The failure text of RemoveHtmlTokens.
inline constexpr std::string_view kRemoveHtmlTokensError = "Error in RemoveHTMLTokens()";

}  // namespace qvext

#endif  // QVEXT_HTMLFILTERS_H
