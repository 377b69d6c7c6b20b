#include "cindral/Xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <mutex>

#include "cindral/CindralErrors.h"

namespace cindral {

namespace {
// Errors of a parse are reported through the exception, not on standard error.
void quiet(void*, const char*, ...) {}
}  // namespace

XmlDoc XmlDoc::parse(const std::string& text) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  xmlSetGenericErrorFunc(nullptr, &quiet);
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (text.size() > 0x7fffffff) throw HttpException("XML: answer too large");
  xmlDocPtr d = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, options);
  if (!d || !xmlDocGetRootElement(d)) {
    if (d) xmlFreeDoc(d);
    throw HttpException("XML: the answer is not a well-formed document");
  }
  if (d->intSubset || d->extSubset) {
    // Gateway answers have no document type; one would bring entities.
    xmlFreeDoc(d);
    throw HttpException("XML: a document type declaration is refused");
  }
  XmlDoc doc;
  doc.doc_ = std::shared_ptr<_xmlDoc>(d, xmlFreeDoc);
  return doc;
}

xmlNode* XmlDoc::root() const { return xmlDocGetRootElement(doc_.get()); }

std::string XmlDoc::pretty() const {
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemory(doc_.get(), &mem, &size, 1);
  std::string out(reinterpret_cast<char*>(mem), size > 0 ? size_t(size) : 0);
  xmlFree(mem);
  return out;
}

static bool matches(xmlNode* n, const char* ns, const char* local) {
  return n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0 &&
         std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

xmlNode* firstChild(xmlNode* parent, const char* ns, const char* local) {
  if (!parent) return nullptr;
  for (xmlNode* n = parent->children; n; n = n->next)
    if (matches(n, ns, local)) return n;
  return nullptr;
}

std::vector<xmlNode*> childElements(xmlNode* parent, const char* ns, const char* local) {
  std::vector<xmlNode*> out;
  if (!parent) return out;
  for (xmlNode* n = parent->children; n; n = n->next)
    if (matches(n, ns, local)) out.push_back(n);
  return out;
}

xmlNode* childPath(xmlNode* parent, const char* ns, std::initializer_list<const char*> locals) {
  xmlNode* n = parent;
  for (const char* l : locals) {
    n = firstChild(n, ns, l);
    if (!n) return nullptr;
  }
  return n;
}

std::optional<std::string> textOf(xmlNode* node) {
  if (!node) return std::nullopt;
  xmlChar* c = xmlNodeGetContent(node);
  std::string s = c ? reinterpret_cast<char*>(c) : "";
  xmlFree(c);
  return s;
}

}  // namespace cindral
