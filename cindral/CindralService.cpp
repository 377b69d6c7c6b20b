/*
 * Holds the one HttpClient to the gateway together with the root and send-message FolderProxy
 * records, all guarded by a recursive mutex. protocolConnect builds the client, taking the scheme
 * from the gateway URL and timeouts and proxy settings from the session, and then calls
 * updateFoldersInfo. On its first run that method reads the root from the gateway URL; on every
 * run it refreshes the root's children. executeMethod sends every request one at a time under the
 * lock and follows 301/302 redirects. close drops the client and both records, and isConnected
 * reports whether a client is held.
 */
#include "cindral/CindralService.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "cindral/CindralErrors.h"
#include "cindral/FolderProxy.h"
#include "cindral/Util.h"
#include "cindral/Xml.h"
#include "common/Cp1252.h"

namespace cindral {

namespace {

std::shared_ptr<spdlog::logger> log() { return Cindral::logger("CindralService"); }

// The whole string must be a number. "8080" gives 8080, while "", "80x" and " 80" give nullopt.
std::optional<long> parseLong(const std::string& s) {
  long v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Target {
  std::string scheme, host, pathQuery;
  int port = 80;
};

// resolve: a Location value against the current scheme, host and port.
Target resolve(const std::string& scheme, const std::string& host, int port, const std::string& location) {
  CURLU* u = curl_url();
  std::string base = scheme + "://" + host + ":" + std::to_string(port) + "/";
  Target t;
  bool ok = u && curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK;
  auto part = [&](CURLUPart p, unsigned flags) -> std::string {
    char* v = nullptr;
    std::string s;
    if (curl_url_get(u, p, &v, flags) == CURLUE_OK && v) s = v;
    curl_free(v);
    return s;
  };
  if (ok) {
    t.scheme = part(CURLUPART_SCHEME, 0);
    t.host = part(CURLUPART_HOST, 0);
    auto p = parseLong(part(CURLUPART_PORT, CURLU_DEFAULT_PORT));
    t.port = p ? int(*p) : 80;
    t.pathQuery = part(CURLUPART_PATH, 0);
    std::string q = part(CURLUPART_QUERY, 0);
    if (!q.empty()) t.pathQuery += "?" + q;
  }
  curl_url_cleanup(u);
  if (!ok || t.host.empty()) throw HttpException("HTTP: invalid location in redirection: " + location);
  if (t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  return t;
}

}  // namespace

CindralService::CindralService(std::shared_ptr<Session> session, UrlName url)
    : session_(std::move(session)), url_(std::move(url)) {}

CindralService::~CindralService() {
  try {
    close();
  } catch (...) {
  }
}

bool CindralService::isConnected() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_http != nullptr;
}

void CindralService::close() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  m_http.reset();
  m_rootFolder.reset();
  m_sendMsgFolder.reset();
}

void CindralService::applyProperties(HttpClient& http) {
  // The defaults come first and the session properties override them. A value that is not a number
  // is logged and skipped, so the default stays.
  http.setConnectTimeoutMs(Cindral::DEFAULT_CONNECT_TIMEOUT_MS);
  http.setReadTimeoutMs(Cindral::DEFAULT_READ_TIMEOUT_MS);
  http.setRequestTimeoutMs(Cindral::DEFAULT_REQUEST_TIMEOUT_MS);
  if (!session_) return;
  auto number = [&](const char* name) -> std::optional<long> {
    auto v = session_->getProperty(name);
    if (!v) return std::nullopt;
    auto n = parseLong(*v);
    if (!n) log()->warn("Invalid property value : {}", name);
    return n;
  };
  if (auto t = number(Cindral::PROP_TIMEOUT)) http.setReadTimeoutMs(*t);
  if (auto t = number(Cindral::PROP_CONNECTIONTIMEOUT)) http.setConnectTimeoutMs(*t);
  if (auto t = number(Cindral::PROP_REQUESTTIMEOUT)) http.setRequestTimeoutMs(*t);
  if (auto host = session_->getProperty(Cindral::PROP_PROXY_HOST)) {
    // The proxy port defaults to 8080. Credentials are set only when a username is given, and the
    // password may be absent.
    int port = 8080;
    if (auto p = number(Cindral::PROP_PROXY_PORT)) port = int(*p);
    http.setProxy(*host, port);
    if (auto user = session_->getProperty(Cindral::PROP_PROXY_USERNAME))
      http.setProxyCredentials(*user, session_->getProperty(Cindral::PROP_PROXY_PASSWORD));
  }
}

bool CindralService::protocolConnect(const std::string& host, int port, const std::optional<std::string>& user,
                                     const std::optional<std::string>& password) {
  // Returns false without sending any request when either the user or the password is missing.
  if (!user || !password) {
    log()->warn("null password and/or userid in protocolConnect");
    return false;
  }
  try {
    {
      // The gateway URL's scheme is kept: https is TLS with the gateway's
      // certificate checked, never plain HTTP on another port.
      std::string scheme = url_.scheme.empty() ? "http" : common::asciiLower(url_.scheme);
      if (scheme != "http" && scheme != "https")
        throw HttpException("HTTP: the gateway's scheme " + scheme + " is not supported (http or https)");
      // A port of -1 means the scheme's default: 443 for https, 80 otherwise.
      if (port == -1) port = scheme == "https" ? 443 : 80;
      std::lock_guard<std::recursive_mutex> lk(m_lock);
      m_http = std::make_unique<HttpClient>(scheme, host, port);
      m_http->setCredentials(*user, *password);
      applyProperties(*m_http);
    }
    return updateFoldersInfo();
  } catch (...) {
    // Any failure, including one from updateFoldersInfo, closes the service, so a failed connect
    // leaves isConnected false.
    auto cause = std::current_exception();
    close();
    log()->error("protocolConnect exception: {}", describeFailure(cause));
    throw MessagingException("protocolConnect exception", cause);
  }
}

bool CindralService::executeMethod(DavMethodBase& method, HttpResponse& response) {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  if (!m_http) throw HttpException("HTTP: the connection is closed");
  int redirects = 0;
  for (;;) {
    try {
      response = m_http->execute(method.request());
    } catch (const RequestTimeoutException& e) {
      log()->warn("{}", e.what());
      throw;
    }
    // Each 301/302 is resolved against the current target, and the target is changed only when the
    // scheme, port or host differs (the host compared without case). The method is then recycled
    // with the new path and query. Because the count is pre-incremented, the kMaxRequests-th
    // redirect throws, so at most kMaxRequests - 1 redirects are followed.
    if (response.status == 301 || response.status == 302) {
      auto location = response.header("location");
      if (!location) throw HttpException("HTTP: No location header in redirection");
      Target next = resolve(m_http->scheme(), m_http->host(), m_http->port(), *location);
      if (++redirects >= kMaxRequests) throw HttpException("HTTP: too many redirections");
      if (!equalsNoCase(next.host, m_http->host()) || next.port != m_http->port() || next.scheme != m_http->scheme())
        m_http->setTarget(next.scheme, next.host, next.port);
      method.recycle(next.pathQuery);
      continue;
    }
    // 1xx and 2xx count as success and 4xx as a plain false. Any other status, including a 3xx
    // other than 301/302, throws.
    long c = response.status / 100;
    if (c <= 2) return true;
    if (c == 4) return false;
    throw HttpException("HTTP: status code " + std::to_string(response.status));
  }
}

bool CindralService::updateFoldersInfo() {
  std::shared_ptr<FolderProxy> root;
  {
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    // The root is copied out under the lock. Later requests take the lock again inside
    // executeMethod.
    root = m_rootFolder;
  }
  auto self = weak_from_this();
  if (!root) {
    std::string path = url_.file;
    // The path gets a leading slash, so an empty file becomes "/".
    if (path.empty() || path[0] != '/') path = "/" + path;
    DavMethodBase m = QueryFoldersMethod(path, Cindral::schemaNamespace());
    HttpResponse r;
    // When the folder query is refused with a 4xx the service closes and reports false. A later
    // connect starts the discovery again.
    if (!executeMethod(m, r)) {
      close();
      return false;
    }
    if (log()->should_log(spdlog::level::debug)) log()->debug("{}", r.body);
    std::optional<DavEntry> first;
    // Only the first entry of the answer is used; it names both the root and the send-message
    // folder.
    readAnswer(r.body, FolderProxy::specialFolderProps(), [&](DavEntry& e) {
      if (!first) first = std::move(e);
    });
    if (first) root = FolderProxy::createRootInstance(*first, self);
    if (!root) throw HttpException("XML: the gateway named no folder root");
    std::lock_guard<std::recursive_mutex> lk(m_lock);
    m_rootFolder = root;
    m_sendMsgFolder = FolderProxy::createSendMsgInstance(*first, self);
  }
  DavMethodBase m = GetFolderInfoMethod(root->uri());
  HttpResponse r;
  // Here a 4xx on the root's folder list throws, unlike the refused discovery above, which returns
  // false.
  if (!executeMethod(m, r)) throw HttpException("HTTP: status code " + std::to_string(r.status));
  if (log()->should_log(spdlog::level::debug)) log()->debug("{}", r.body);
  std::vector<std::shared_ptr<FolderProxy>> listed;
  std::string problem = readListing(
      r.body, FolderProxy::folderListProps(),
      [&](const std::string& why) {
        log()->warn("The folder list is not well-formed ({}); every entry that can be read is used", why);
        listed.clear();
      },
      [&](DavEntry& e) {
        if (auto rec = FolderProxy::createInstance(e, self)) listed.push_back(std::move(rec));
      });
  // Folders are matched by name without case through an index, so that a
  // list of many folders costs one look-up an entry.
  std::unordered_map<std::string, std::shared_ptr<FolderProxy>> known;
  // Existing children are indexed first by lowercase name. If a listed name matches one, for
  // example "INBOX" against an existing "Inbox", the existing record is refreshed instead of being
  // added. A name listed twice refreshes the record from its first listing.
  for (auto& child : root->getChildren()) known.try_emplace(common::asciiLower(child->name()), child);
  std::unordered_set<const FolderProxy*> stillListed;
  for (auto& rec : listed) {
    auto [it, isNew] = known.try_emplace(common::asciiLower(rec->name()), rec);
    if (isNew)
      root->addChild(rec);
    else
      it->second->refreshWith(*rec);
    stillListed.insert(it->second.get());
  }
  // A folder missing from a damaged list may only be unreadable: it stays.
  if (problem.empty()) root->keepOnlyChildren(stillListed);
  return true;
}

std::shared_ptr<FolderProxy> CindralService::rootFolder() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_rootFolder;
}

std::shared_ptr<FolderProxy> CindralService::getFolderProxy(const std::string& name) {
  auto root = rootFolder();
  // Returns null while there is no root, as before connecting or after close.
  return root ? root->getChild(name) : nullptr;
}

long CindralService::connectTimeoutMs() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  // The timeout accessors report -1 and the target accessors "" when no client is held.
  return m_http ? m_http->connectTimeoutMs() : -1;
}

long CindralService::requestTimeoutMs() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_http ? m_http->requestTimeoutMs() : -1;
}

long CindralService::readTimeoutMs() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_http ? m_http->readTimeoutMs() : -1;
}

std::optional<std::pair<std::string, int>> CindralService::proxy() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  if (!m_http || !m_http->hasProxy()) return std::nullopt;
  return std::make_pair(m_http->proxyHost(), m_http->proxyPort());
}

std::string CindralService::targetHost() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_http ? m_http->host() : "";
}

std::string CindralService::target() {
  std::lock_guard<std::recursive_mutex> lk(m_lock);
  return m_http ? m_http->scheme() + "://" + m_http->host() + ":" + std::to_string(m_http->port()) : "";
}

}  // namespace cindral
