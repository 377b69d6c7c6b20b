// AddressList.h - the merged address list of one export: kept sorted without
// regard to case (ASCII, the C locale), an entry equal to one already present
// (case ignored) dropped, so the spelling added first stays.
//
//   contaxa::AddressList list;
//   list.add("Bob@X.com");
//   list.add("bob@x.com");        // dropped
//   list.commaText();             // "Bob@X.com"
#ifndef CONTAXA_ADDRESSLIST_H
#define CONTAXA_ADDRESSLIST_H

#include <string>
#include <string_view>
#include <vector>

namespace contaxa {

class AddressList {
 public:
  // add puts an entry in its place; false when an equal one was there.
  bool add(std::string entry);
  const std::vector<std::string>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  // commaText: the entries joined by ","; an entry with a character of code
  // 0 to the blank, a double quote or a comma in double quotes (inner quotes
  // doubled); a list whose only entry is empty reads "\"\"".
  std::string commaText() const;

 private:
  std::vector<std::string> entries_;
};

// compareNoCase orders two texts by bytes with A-Z read as a-z.
int compareNoCase(std::string_view a, std::string_view b);

}  // namespace contaxa

#endif  // CONTAXA_ADDRESSLIST_H
