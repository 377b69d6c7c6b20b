// DavMethods.h - the eight requests the Hotmail store sends to the gateway.
//
// Each kind is a factory giving a DavMethodBase: method name, request path
// (the escaped path and query of the URI the gateway gave, never its host),
// headers in the order they go out, and the fixed body. Setting a header
// replaces one of the same name; recycle() keeps everything but the path,
// for a redirect.
//
//   DavMethodBase m = MoveMethod(message->uri(), trash->uri());
//   service->executeMethod(m);
#ifndef CINDRAL_DAVMETHODS_H
#define CINDRAL_DAVMETHODS_H

#include <optional>
#include <string>

#include "cindral/HttpClient.h"

namespace cindral {

class DavMethodBase {
 public:
  DavMethodBase(std::string method, std::string path, bool commonHeaders);

  // setHeader replaces every header of that name (without case) by one at the end.
  void setHeader(const std::string& name, const std::string& value);
  void setBody(std::string body) { body_ = std::move(body); }
  // recycle: the same request for a new path and query.
  void recycle(std::string pathAndQuery) { path_ = std::move(pathAndQuery); }

  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }
  const HeaderList& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }
  // getRequestContentLength: the body's length; -1 without a body.
  long getRequestContentLength() const { return body_ ? long(body_->size()) : -1; }
  HttpRequest request() const { return {method_, path_, headers_, body_}; }

 private:
  std::string method_;
  std::string path_;
  HeaderList headers_;
  std::optional<std::string> body_;
};

// The fixed bodies.
extern const char* const kMessageListQuery;  // 244 characters
extern const char* const kFolderListQuery;   // 223 characters
extern const char* const kReadFlagTemplate;  // 158 characters, one "$"
// specialFolderQuery: the 16-line special-folder query for a schema namespace.
std::string specialFolderQuery(const std::string& schemaUri);

// QueryFoldersMethod: PROPFIND of the gateway path (the URL's file part with a leading "/").
DavMethodBase QueryFoldersMethod(const std::string& path, const std::string& schemaUri);
// GetFolderInfoMethod: PROPFIND of the folder root, the list of folders.
DavMethodBase GetFolderInfoMethod(const std::string& rootUri);
// GetFolderContentMethod: PROPFIND of a folder, the list of its messages.
DavMethodBase GetFolderContentMethod(const std::string& folderUri);
// GetMessageMethod: GET of a message's source.
DavMethodBase GetMessageMethod(const std::string& messageUri);
// FlagMailReadMethod: PROPPATCH of the read state.
DavMethodBase FlagMailReadMethod(const std::string& messageUri, bool read);
// MoveMethod, CopyMessageMethod: the message into a folder; Destination is
// the folder's URI followed by the message's file name as the href gave it.
DavMethodBase MoveMethod(const std::string& messageUri, const std::string& targetUri);
DavMethodBase CopyMessageMethod(const std::string& messageUri, const std::string& targetUri);
// CreateFolderMethod: MKCOL of the root path + the escaped name + "/".
DavMethodBase CreateFolderMethod(const std::string& rootUri, const std::string& name);

// lastSegment: of a path, the text after the last "/" when that "/" is
// neither first nor last, else the whole path (the rule of a message's id).
std::string lastSegment(const std::string& path);

}  // namespace cindral

#endif  // CINDRAL_DAVMETHODS_H
