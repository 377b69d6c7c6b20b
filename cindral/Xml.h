// Xml.h - the store's reading of gateway answers with libxml2.
//
// Elements are found by local name and namespace URI, never by prefix. The
// parser never reaches the network, never expands entities or loads a DTD,
// and keeps libxml2's size limits.
//
//   XmlDoc doc = XmlDoc::parse(body);               // HttpException when not XML
//   for (xmlNode* r : childElements(doc.root(), Cindral::NS_DAV, "response")) ...
//
// A listing is read with parseListing: when the answer is not well-formed
// it is repaired (bytes that are no UTF-8 read as Latin-1) and read as far
// as it goes, so that one bad entry costs that entry, not the list.
#ifndef CINDRAL_XML_H
#define CINDRAL_XML_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _xmlDoc;
struct _xmlNode;
using xmlNode = _xmlNode;

namespace cindral {

class XmlDoc {
 public:
  // parse: the document; HttpException "XML: ..." when the text is no XML.
  static XmlDoc parse(const std::string& text);
  // parseListing: parse; when that fails, the text repaired (xmlSafeText)
  // and read in libxml2's recovery mode. problem is "" for a well-formed
  // answer, else what was wrong with it. A document type is refused either
  // way, and an answer with no element at all is still an HttpException.
  static XmlDoc parseListing(const std::string& text, std::string& problem);
  _xmlNode* root() const;
  // pretty: the document indented, for debug logs.
  std::string pretty() const;
  void adopt(_xmlDoc* d);  // takes ownership

 private:
  std::shared_ptr<_xmlDoc> doc_;
};

// firstChild: the first child element with that namespace and local name; null when none.
xmlNode* firstChild(xmlNode* parent, const char* ns, const char* local);
// childElements: every such child element, in document order.
std::vector<xmlNode*> childElements(xmlNode* parent, const char* ns, const char* local);
// path: firstChild along a chain of local names, all in one namespace.
xmlNode* childPath(xmlNode* parent, const char* ns, std::initializer_list<const char*> locals);
// descendants: every such element at any depth below parent, in document order.
std::vector<xmlNode*> descendants(xmlNode* parent, const char* ns, const char* local);
// textOf: the element's text content; nullopt for no element.
std::optional<std::string> textOf(xmlNode* node);
// xmlSafeText: the text as UTF-8 that XML can hold: valid UTF-8 kept, every
// other byte read as Latin-1, and the control characters XML refuses (all
// below 0x20 but tab, line feed and carriage return) given as "?".
std::string xmlSafeText(const std::string& s);

}  // namespace cindral

#endif  // CINDRAL_XML_H
