// Xml.h - the store's reading of gateway answers with libxml2.
//
// Elements are found by local name and namespace URI, never by prefix. The
// parser never reaches the network, never expands entities or loads a DTD,
// and keeps libxml2's size limits.
//
//   XmlDoc doc = XmlDoc::parse(body);               // HttpException when not XML
//   for (xmlNode* r : childElements(doc.root(), Cindral::NS_DAV, "response")) ...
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
  _xmlNode* root() const;
  // pretty: the document indented, for debug logs.
  std::string pretty() const;

 private:
  std::shared_ptr<_xmlDoc> doc_;
};

// firstChild: the first child element with that namespace and local name; null when none.
xmlNode* firstChild(xmlNode* parent, const char* ns, const char* local);
// childElements: every such child element, in document order.
std::vector<xmlNode*> childElements(xmlNode* parent, const char* ns, const char* local);
// path: firstChild along a chain of local names, all in one namespace.
xmlNode* childPath(xmlNode* parent, const char* ns, std::initializer_list<const char*> locals);
// textOf: the element's text content; nullopt for no element.
std::optional<std::string> textOf(xmlNode* node);

}  // namespace cindral

#endif  // CINDRAL_XML_H
