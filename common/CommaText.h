// CommaText.h - list texts shared by the rules library, the address-book
// export and the retrain tool.
//
// splitList reads a filter list or the "addr.book" line:
//   splitList("\"cheap pills\", viagra")  -> {"cheap pills", "viagra"}
//   splitList("a,,b")                      -> {"a", "", "b"}
// commaText writes a list the same way back:
//   commaText({"Bob Smith <b@x.y>", "a@b.c"}) -> "\"Bob Smith <b@x.y>\",a@b.c"
#ifndef COMMON_COMMATEXT_H
#define COMMON_COMMATEXT_H

#include <string>
#include <string_view>
#include <vector>

namespace common {

// splitList: characters of code 1 to the blank are skipped before an entry;
// an entry that begins with a double quote runs to the closing quote (a
// doubled quote inside stands for one) and is taken without the quotes; any
// other entry ends at a comma or at a character of code 1 to the blank. After
// an entry such characters are skipped and one comma is passed over; a comma
// that is the text's last character adds one empty entry. Entries keep case.
std::vector<std::string> splitList(std::string_view text);

// splitAtCommas cuts a text at every comma, nothing skipped or unquoted;
// empty pieces at the end are dropped:
//   splitAtCommas("a,,b,,") -> {"a", "", "b"}
std::vector<std::string> splitAtCommas(std::string_view text);

// commaText joins the items with ","; an item holding a character of code 0
// to the blank, a double quote or a comma is enclosed in double quotes with
// its inner double quotes doubled.
std::string commaText(const std::vector<std::string>& items);

}  // namespace common

#endif  // COMMON_COMMATEXT_H
