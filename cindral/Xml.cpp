#include "cindral/Xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cindral/CindralErrors.h"

namespace cindral {

namespace {
// Errors of a parse are reported through the exception, not on standard error.
void quiet(void*, const char*, ...) {}
}  // namespace

namespace {

// read: one parse with a context of its own; why gets the reason of a failure.
xmlDocPtr read(const char* data, size_t size, int options, std::string& why) {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  xmlSetGenericErrorFunc(nullptr, &quiet);
  if (size > 0x7fffffff) throw HttpException("XML: answer too large");
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw HttpException("XML: out of memory");
  xmlDocPtr d = xmlCtxtReadMemory(ctxt, data, int(size), nullptr, nullptr, options);
  if (const xmlError* e = xmlCtxtGetLastError(ctxt); e && e->message) {
    std::string m = e->message;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    std::replace(m.begin(), m.end(), '\n', ' ');
    why = "line " + std::to_string(e->line) + ": " + m;
  }
  if (d && !ctxt->wellFormed && !(options & XML_PARSE_RECOVER)) {
    xmlFreeDoc(d);
    d = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  return d;
}

XmlDoc checked(xmlDocPtr d, const std::string& why) {
  if (!d || !xmlDocGetRootElement(d)) {
    if (d) xmlFreeDoc(d);
    throw HttpException("XML: the answer is not a well-formed document" + (why.empty() ? "" : " (" + why + ")"));
  }
  if (d->intSubset || d->extSubset) {
    // Gateway answers have no document type; one would bring entities.
    xmlFreeDoc(d);
    throw HttpException("XML: a document type declaration is refused");
  }
  XmlDoc doc;
  doc.adopt(d);
  return doc;
}

constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

}  // namespace

XmlDoc XmlDoc::parse(const std::string& text) {
  std::string why;
  return checked(read(text.data(), text.size(), kOptions, why), why);
}

XmlDoc XmlDoc::parseListing(const std::string& text, std::string& problem) {
  problem.clear();
  std::string why;
  xmlDocPtr d = read(text.data(), text.size(), kOptions, why);
  if (d) return checked(d, why);
  problem = why.empty() ? "not well-formed" : why;
  std::string repaired = xmlSafeText(text);
  std::string again;
  return checked(read(repaired.data(), repaired.size(), kOptions | XML_PARSE_RECOVER, again), why);
}

void XmlDoc::adopt(_xmlDoc* d) { doc_ = std::shared_ptr<_xmlDoc>(d, xmlFreeDoc); }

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

static void collect(xmlNode* parent, const char* ns, const char* local, std::vector<xmlNode*>& out) {
  for (xmlNode* n = parent->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (matches(n, ns, local)) out.push_back(n);
    collect(n, ns, local, out);
  }
}

std::vector<xmlNode*> descendants(xmlNode* parent, const char* ns, const char* local) {
  std::vector<xmlNode*> out;
  if (parent) collect(parent, ns, local, out);
  return out;
}

std::string xmlSafeText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? '?' : char(c);
      ++i;
      continue;
    }
    int len = int(std::min<size_t>(n - i, 4));
    if (xmlGetUTF8Char(p + i, &len) >= 0 && len > 0) {
      out.append(s, i, size_t(len));
      i += size_t(len);
      continue;
    }
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
    ++i;
  }
  return out;
}

std::optional<std::string> textOf(xmlNode* node) {
  if (!node) return std::nullopt;
  xmlChar* c = xmlNodeGetContent(node);
  std::string s = c ? reinterpret_cast<char*>(c) : "";
  xmlFree(c);
  return s;
}

}  // namespace cindral
