/*
 * Ties one CindralService to each store and forwards connection, folder lookup and closing to it.
 * create settles the URL, the constructor parses it for the service, and connect turns a refused
 * login into AuthenticationFailedException.
 */
#include "cindral/CindralStore.h"

#include "cindral/CindralErrors.h"
#include "cindral/CindralFolder.h"
#include "cindral/CindralService.h"

namespace cindral {

std::shared_ptr<CindralStore> CindralStore::create(std::shared_ptr<Session> session, std::optional<std::string> url) {
  std::string u = url ? *url : "";
  // A URL without a host, or none at all, takes the configured gateway; for example, "nohost" has
  // no host.
  if (UrlName::parse(u).host.empty()) u = Cindral::DEFAULT_URL();
  return std::shared_ptr<CindralStore>(new CindralStore(std::move(session), std::move(u)));
}

CindralStore::CindralStore(std::shared_ptr<Session> session, std::string url)
    : session_(std::move(session)), url_(std::move(url)) {
  m_service = std::make_shared<CindralService>(session_, UrlName::parse(url_));
}

CindralStore::~CindralStore() {
  // Exceptions from close are swallowed, because one leaving a destructor would end the program.
  try {
    close();
  } catch (...) {
  }
}

void CindralStore::connect(const std::optional<std::string>& user, const std::optional<std::string>& password) {
  UrlName u = UrlName::parse(url_);
  if (u.host.empty()) throw MessagingException("No gateway configured for the store");
  // Only a false result is converted here; exceptions from the service pass out unchanged.
  if (!m_service->protocolConnect(u.host, u.port, user, password))
    throw AuthenticationFailedException("Authentication failed");
}

bool CindralStore::isConnected() { return m_service->isConnected(); }

std::shared_ptr<CindralFolder> CindralStore::getFolder(const std::string& name) {
  // shared_from_this needs a shared_ptr owner, which the private constructor and create provide.
  return std::make_shared<CindralFolder>(shared_from_this(), name, m_service->getFolderProxy(name));
}

void CindralStore::close() {
  std::lock_guard<std::mutex> lk(m_lock);
  m_service->close();
}

}  // namespace cindral
