/*
 * Builds the store's WebDAV requests as DavMethodBase values: a method, a path taken from a full
 * URI by pathOf, ordered headers and an optional XML body. Every request gets User-Agent from the
 * constructor. All builders except GetMessageMethod also get Connection and Cache-Control, and
 * each builder then adds its own headers and body.
 */
#include "cindral/DavMethods.h"

#include "cindral/Cindral.h"
#include "cindral/Util.h"

namespace cindral {

const char* const kMessageListQuery =
    "<?xml version='1.0'?><D:propfind xmlns:D='DAV:' xmlns:hm='urn:schemas:httpmail:' "
    "xmlns:m='urn:schemas:mailheader:'><D:prop><D:isfolder/><hm:read/><m:hasattachment/><m:to/><m:from/>"
    "<m:subject/><m:date/><D:getcontentlength/></D:prop></D:propfind>";

const char* const kFolderListQuery =
    "<?xml version='1.0'?><D:propfind xmlns:D='DAV:' xmlns:hm='urn:schemas:httpmail:'><D:prop><D:isfolder/>"
    "<D:displayname/><hm:special/><D:hassubs/><D:nosubs/><hm:unreadcount/><D:visiblecount/><hm:special/>"
    "</D:prop></D:propfind>";

const char* const kReadFlagTemplate =
    "<?xml version='1.0'?><D:propertyupdate xmlns:D='DAV:' xmlns:hm='urn:schemas:httpmail:'><D:set><D:prop>"
    "<hm:read>$</hm:read></D:prop></D:set></D:propertyupdate>";

std::string specialFolderQuery(const std::string& schemaUri) {
  std::string q = "<?xml version=\"1.0\"?>\n";
  q += "<D:propfind xmlns:D=\"DAV:\" xmlns:h=\"" + schemaUri + "\" xmlns:hm=\"urn:schemas:httpmail:\">\n";
  q += "\t<D:prop>\n";
  // The h: elements use the schema URI passed in, while the hm: elements use the fixed httpmail
  // namespace.
  for (const char* e : {"h:adbar", "hm:contacts", "hm:inbox", "hm:outbox", "hm:sendmsg", "hm:sentitems",
                        "hm:deleteditems", "hm:drafts", "hm:msgfolderroot", "h:maxpoll", "h:sig"})
    q += std::string("\t\t<") + e + "/>\n";
  q += "\t</D:prop>\n";
  q += "</D:propfind>\n";
  return q;
}

DavMethodBase::DavMethodBase(std::string method, std::string path, bool commonHeaders)
    : method_(std::move(method)), path_(std::move(path)) {
  setHeader("User-Agent", Cindral::USER_AGENT);
  if (commonHeaders) {
    setHeader("Connection", "Keep-Alive");
    setHeader("Cache-Control", "no-cache");
  }
}

void DavMethodBase::setHeader(const std::string& name, const std::string& value) {
  // Names are matched without case and the new pair is appended, so replacing a header moves it to
  // the end of the order sent.
  std::erase_if(headers_, [&](const auto& h) { return equalsNoCase(h.first, name); });
  headers_.emplace_back(name, value);
}

DavMethodBase QueryFoldersMethod(const std::string& path, const std::string& schemaUri) {
  DavMethodBase m("PROPFIND", path, true);
  m.setHeader("Content-Type", "text/xml");
  m.setHeader("Depth", "0");
  // Depth 0 limits the query to the path itself.
  m.setHeader("Brief", "t");
  m.setBody(specialFolderQuery(schemaUri));
  return m;
}

static DavMethodBase listing(const std::string& uri, const char* body) {
  // Depth 0 is sent on a folder URI, with a body listing folder or message properties.
  DavMethodBase m("PROPFIND", pathOf(uri), true);
  m.setHeader("Content-Type", "text/xml; charset=utf-8");
  m.setHeader("Depth", "0");
  m.setBody(body);
  return m;
}

DavMethodBase GetFolderInfoMethod(const std::string& rootUri) { return listing(rootUri, kFolderListQuery); }

DavMethodBase GetFolderContentMethod(const std::string& folderUri) { return listing(folderUri, kMessageListQuery); }

DavMethodBase GetMessageMethod(const std::string& messageUri) {
  // GET is built without the common headers, so it carries only User-Agent and Accept.
  DavMethodBase m("GET", pathOf(messageUri), false);
  m.setHeader("Accept", "message/rfc822, */*");
  return m;
}

DavMethodBase FlagMailReadMethod(const std::string& messageUri, bool read) {
  DavMethodBase m("PROPPATCH", pathOf(messageUri), true);
  m.setHeader("Content-Type", "text/xml; charset=utf-8");
  std::string body = kReadFlagTemplate;
  // The template has exactly one '$', which is replaced by "1" for read or "0" for unread.
  body.replace(body.find('$'), 1, read ? "1" : "0");
  m.setBody(std::move(body));
  return m;
}

// Returns the part after the last '/', for example "/folders/inbox/abc" gives "abc". A path whose
// only '/' is the first character, or that ends in '/', is returned whole, so "/x" stays "/x" and
// "/a/" stays "/a/".
std::string lastSegment(const std::string& path) {
  auto i = path.rfind('/');
  if (i != std::string::npos && i > 0 && i < path.size() - 1) return path.substr(i + 1);
  return path;
}

static DavMethodBase transfer(const char* method, const std::string& messageUri, const std::string& targetUri) {
  DavMethodBase m(method, pathOf(messageUri), true);
  std::string path = pathOf(messageUri);
  auto q = path.find('?');
  // The query is cut off first, so ".../abc?again" still names "abc" in Destination.
  if (q != std::string::npos) path.erase(q);
  // The target URI is expected to end with '/', because the name is appended to it directly.
  m.setHeader("Destination", targetUri + lastSegment(path));
  m.setHeader("Allow-Rename", "t");
  return m;
}

DavMethodBase MoveMethod(const std::string& messageUri, const std::string& targetUri) {
  return transfer("MOVE", messageUri, targetUri);
}

DavMethodBase CopyMessageMethod(const std::string& messageUri, const std::string& targetUri) {
  return transfer("COPY", messageUri, targetUri);
}

DavMethodBase CreateFolderMethod(const std::string& rootUri, const std::string& name) {
  // The folder name is escaped and appended to the root path with a trailing slash, which marks
  // the new collection.
  DavMethodBase m("MKCOL", pathOf(rootUri) + escapePath(name) + "/", true);
  m.setHeader("Accept-CharSet", "Windows-1252");
  return m;
}

}  // namespace cindral
