// Xml.h - the store's reading of gateway answers with libxml2.
//
// An answer is a list of DAV:response entries; the store needs of each only
// its address and a few properties, so an answer is read as a stream and
// never held as a document tree: what it takes is the text of the answer,
// a few kilobytes of parser state and the values it hands on. Elements are
// found by local name and namespace URI, never by prefix. The parser never
// reaches the network, never expands entities, refuses a document type, and
// keeps libxml2's limits (such as the nesting depth).
//
//   std::vector<PropName> props = {{Cindral::NS_HTTPMAIL, "read"}};
//   readAnswer(body, props, [&](DavEntry& e) { use(e.href, e.values[0]); });
//
// A listing is read with readListing: when the answer is not well-formed it
// is read again, repaired (bytes that are no UTF-8 read as Latin-1) and in
// libxml2's recovery mode, as far as it goes, so that one bad entry costs
// that entry, not the list.
//
// Limits: an answer of n bytes holds at most kEntriesAlways + n /
// kBytesPerEntry entries (each entry the store keeps costs some hundreds of
// bytes, so that an answer of many tiny entries would take many times its
// size); one with more is refused as a whole. A repaired reading ends after
// kFaultsAlways + n / kBytesPerFault faults (each costs libxml2 some time),
// with the entries read so far. An answer is read only in UTF-8 (or in
// ASCII declared as such): one whose byte-order mark or declaration names
// another encoding is refused.
#ifndef CINDRAL_XML_H
#define CINDRAL_XML_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cindral {

// PropName: a property by namespace URI and local name.
struct PropName {
  std::string ns;
  std::string local;
};

// DavEntry: one DAV:response. href is the text of its first DAV:href child
// (nullopt without one); values holds, for each property name asked for
// and in that order, the text of the first child of that name of the
// entry's first DAV:prop in its first DAV:propstat (nullopt without one).
// The text of an element is all the text inside it, except that inside an
// element whose text is itself kept (a repaired listing may nest entries).
struct DavEntry {
  std::optional<std::string> href;
  std::vector<std::optional<std::string>> values;
};

// EntryFn: takes one entry; it may move the values out.
using EntryFn = std::function<void(DavEntry&)>;

// An answer of n bytes holds at most kEntriesAlways + n / kBytesPerEntry entries.
constexpr size_t kEntriesAlways = 4096;
constexpr size_t kBytesPerEntry = 128;
// An element may hold at most kAttributesMax attributes and namespace
// declarations together (a listing needs a handful); an answer with a
// crowded element is refused before its body is parsed.
constexpr size_t kAttributesMax = 256;
// At most kNamespacesMax namespace declarations may be in scope at an
// element (its own and its ancestors'); an answer with more is refused at
// the first element that has them.
constexpr size_t kNamespacesMax = 128;
// A repaired reading of n bytes ends after kFaultsAlways + n / kBytesPerFault faults.
constexpr size_t kFaultsAlways = 4096;
constexpr size_t kBytesPerFault = 64;

// readAnswer hands each DAV:response child of the answer's root element to
// each, in document order. HttpException "XML: the answer is not a
// well-formed document (line N: ...)" when it is not one (entries before
// the fault have been handed on), "XML: a document type declaration is
// refused", "XML: the answer holds more entries than its size allows",
// "XML: an element of the answer holds more than 256 attributes", "XML: an
// element of the answer has more than 128 namespace declarations in
// scope", "XML: the answer is in UTF-16LE; only UTF-8 is read" (the
// encoding libxml2 found).
void readAnswer(std::string_view text, const std::vector<PropName>& props, const EntryFn& each);

// readListing: readAnswer, except for an answer that is not well-formed:
// again is called with what was wrong with it (the entries handed on so far
// are to be forgotten), and the answer is read once more, repaired
// (xmlSafeText) and in recovery mode, where every DAV:response below the
// root counts, in document order, and entries still open at the end are
// handed on as they stand. Gives "" for a
// well-formed answer, else what was wrong with it. An answer with no
// element at all, a document type or too many entries is an HttpException
// either way.
std::string readListing(std::string_view text, const std::vector<PropName>& props,
                        const std::function<void(const std::string& problem)>& again, const EntryFn& each);

// xmlSafeText: the text as UTF-8 that XML can hold: valid UTF-8 kept, every
// other byte read as Latin-1, and the control characters XML refuses (all
// below 0x20 but tab, line feed and carriage return) given as "?".
std::string xmlSafeText(std::string_view s);

}  // namespace cindral

#endif  // CINDRAL_XML_H
