// AddressList.h - the merged address list of one export: kept sorted without
// regard to case (ASCII, the C locale), an entry equal to one already present
// (case ignored) dropped, so the spelling added first stays. Only plausible
// addresses get in (see plausibleAddress), so the list's comma text is
// always one line.
//
//   contaxa::AddressList list;
//   list.add("Bob@X.com");
//   list.add("bob@x.com");        // dropped
//   list.add("a\r\nb@x.com");     // dropped: not an address
//   list.commaText();             // "Bob@X.com"
#ifndef CONTAXA_ADDRESSLIST_H
#define CONTAXA_ADDRESSLIST_H

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace contaxa {

// The longest address taken: a local part of 64 bytes, "@" and a domain of 255.
inline constexpr size_t kMaxAddressLength = 320;

// plausibleAddress: no control character (codes 0 to 31 and 127), exactly
// one "@" with something before and after it, at most kMaxAddressLength bytes.
bool plausibleAddress(std::string_view address);

// compareNoCase orders two texts by bytes with A-Z read as a-z.
int compareNoCase(std::string_view a, std::string_view b);

class AddressList {
 public:
  // add puts an entry in its place; false when an equal one was there or it
  // is not a plausible address. The empty entry (a contact without an
  // address) is kept, once.
  bool add(std::string entry);
  // entries: the list in its order.
  std::vector<std::string> entries() const { return {entries_.begin(), entries_.end()}; }
  size_t size() const { return entries_.size(); }
  // commaText: the entries joined by ","; an entry with a character of code
  // 0 to the blank, a double quote or a comma in double quotes (inner quotes
  // doubled); a list whose only entry is empty reads "\"\"".
  std::string commaText() const;

 private:
  struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return compareNoCase(a, b) < 0; }
  };
  std::set<std::string, NoCaseLess> entries_;
};

}  // namespace contaxa

#endif  // CONTAXA_ADDRESSLIST_H
