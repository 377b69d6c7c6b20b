// CindralStore.h - a Hotmail account reached through the WebDAV gateway.
//
// One store a connection: made over a mail session and a URL (none: the
// configured gateway), connected with the account's user and password, it
// gives folder objects by name. A store closes itself when the last
// reference to it goes; folders and messages listed through it hold it.
//
//   auto store = CindralStore::create(Session::getInstance(), std::nullopt);
//   store->connect(user, password);       // AuthenticationFailedException, MessagingException
//   auto inbox = store->getFolder("INBOX");
#ifndef CINDRAL_CINDRALSTORE_H
#define CINDRAL_CINDRALSTORE_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cindral/Cindral.h"

namespace cindral {

class CindralService;
class CindralFolder;

class CindralStore : public std::enable_shared_from_this<CindralStore> {
 public:
  // create: the URL when it has a host, else the configured gateway URL.
  static std::shared_ptr<CindralStore> create(std::shared_ptr<Session> session, std::optional<std::string> url);
  ~CindralStore();
  CindralStore(const CindralStore&) = delete;
  CindralStore& operator=(const CindralStore&) = delete;

  // connect: host and port come from the URL (port 80 when it has none).
  // AuthenticationFailedException when the service refuses; the service's
  // failures pass out unchanged.
  void connect(const std::optional<std::string>& user, const std::optional<std::string>& password);
  bool isConnected();
  // getFolder: a new folder object bound to the root's child of that name
  // (without case), or unbound when the account has none.
  std::shared_ptr<CindralFolder> getFolder(const std::string& name);
  void close();
  std::shared_ptr<CindralService> _getService() const { return m_service; }
  const std::string& url() const { return url_; }

 private:
  CindralStore(std::shared_ptr<Session> session, std::string url);

  std::shared_ptr<Session> session_;
  std::string url_;
  std::mutex m_lock;
  std::shared_ptr<CindralService> m_service;
};

}  // namespace cindral

#endif  // CINDRAL_CINDRALSTORE_H
