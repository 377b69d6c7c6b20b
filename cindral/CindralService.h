// CindralService.h - the connection of one Hotmail store: the HTTP client
// (credentials, proxy, time-outs, cookies), the discovery of the account's
// folders, and the one way every request of the store is run.
//
// executeMethod follows 301/302 itself (at most five requests in all; a
// move to another host stays for the rest of the connection, and the
// account's credentials never go there) and sorts the final status: 1xx
// and 2xx true, 4xx false, anything else an HttpException.
//
//   auto svc = std::make_shared<CindralService>(session, url);
//   if (!svc->protocolConnect(host, port, user, password)) ...   // refused
//   auto inbox = svc->getFolderProxy("INBOX");
#ifndef CINDRAL_CINDRALSERVICE_H
#define CINDRAL_CINDRALSERVICE_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cindral/Cindral.h"
#include "cindral/DavMethods.h"
#include "cindral/HttpClient.h"

namespace cindral {

class FolderProxy;

class CindralService : public std::enable_shared_from_this<CindralService> {
 public:
  static constexpr int kMaxRequests = 5;

  CindralService(std::shared_ptr<Session> session, UrlName url);
  ~CindralService();
  CindralService(const CindralService&) = delete;
  CindralService& operator=(const CindralService&) = delete;

  // protocolConnect: true when the account's folders were discovered; false
  // for an absent user or password or a 4xx answer to the first request;
  // MessagingException "protocolConnect exception" for any other failure.
  bool protocolConnect(const std::string& host, int port, const std::optional<std::string>& user,
                       const std::optional<std::string>& password);
  // updateFoldersInfo: true when the folder list is current; false when the
  // first discovery was refused (the service is then closed). Failures pass out.
  bool updateFoldersInfo();
  // executeMethod runs the request and leaves the final answer in response.
  bool executeMethod(DavMethodBase& method, HttpResponse& response);

  // getFolderProxy: the root's child of that name (without case), or null.
  std::shared_ptr<FolderProxy> getFolderProxy(const std::string& name);
  // getTrashCan: the root's child named "deleteditems", or null.
  std::shared_ptr<FolderProxy> getTrashCan() { return getFolderProxy("deleteditems"); }
  std::shared_ptr<FolderProxy> rootFolder();

  // isConnected: an HTTP client is held.
  bool isConnected();
  // close drops the HTTP client and the folder records.
  void close();

  // The client's settings, for tests and logs.
  long connectTimeoutMs();
  long readTimeoutMs();
  long requestTimeoutMs();
  std::optional<std::pair<std::string, int>> proxy();
  std::string targetHost();
  // target: "scheme://host:port" of later requests ("" when closed).
  std::string target();

 private:
  void applyProperties(HttpClient& http);

  std::shared_ptr<Session> session_;
  UrlName url_;
  std::recursive_mutex m_lock;
  std::unique_ptr<HttpClient> m_http;
  std::shared_ptr<FolderProxy> m_rootFolder;
  std::shared_ptr<FolderProxy> m_sendMsgFolder;
};

}  // namespace cindral

#endif  // CINDRAL_CINDRALSERVICE_H
