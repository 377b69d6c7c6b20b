/*
 * Sends HTTP requests to one target (scheme, host, port) through a single libcurl easy handle and
 * returns the status, headers and body of each answer. Target, credentials, proxy and timeouts are
 * kept in the object across calls, and cookies persist in the handle. execute builds the header
 * list and URL, points the callbacks (onHeader, onBody, onProgress, onSslContext) at a Transfer on
 * its own stack, and runs the transfer. Afterwards it clears the per-call pointers and turns the
 * flags the callbacks set into exceptions. The abort check is process-wide and shared by every
 * client under one mutex.
 */
#include "cindral/HttpClient.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "cindral/CindralErrors.h"
#include "platform/TlsClientChecks.h"

namespace cindral {

namespace {

// Guards abortCheck, which setAbortCheck replaces while progress callbacks of any client may be
// reading it.
std::mutex abortMutex;
// Owned heap copy of the check, or null when none is set.
std::function<bool()>* abortCheck = nullptr;

// Returns false when no check is set or the function is empty. The check runs under the lock, so
// it must not call setAbortCheck.
bool shouldAbort() {
  std::lock_guard<std::mutex> lk(abortMutex);
  return abortCheck && *abortCheck && (*abortCheck)();
}

// curl_global_init must run before the first easy handle is made. call_once makes it run once,
// even when clients are made on several threads at once.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The unsigned char cast keeps tolower defined for bytes above 127. Example: "Accept" and "ACCEPT"
// match; strings of different lengths fail at the first test.
bool sameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Frees the list when execute returns or throws. list is replaced only after a successful append,
// so what was built before a failure is still freed.
struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* n = curl_slist_append(list, line.c_str());
    if (!n) throw HttpException("HTTP: out of memory");
    list = n;
  }
};

// IPv6 literals need brackets in a URL: "::1" becomes "[::1]", while "[::1]" and "example.org" are
// unchanged. An empty host has no ':', so front() is never read on it.
std::string hostForUrl(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
  return host;
}

// CertificateCheck: what the checks of a new TLS connection need.
struct CertificateCheck {
  std::string host;   // the name the connection is made to
  std::string error;  // why the checks could not be set
};

// onSslContext puts the system's certificate checks on each new TLS context.
CURLcode onSslContext(CURL*, void* sslCtx, void* user) {
  // user is the CertificateCheck that execute set as CURLOPT_SSL_CTX_DATA. A false return fails
  // the handshake with a code isTlsFailure accepts, and execute then reports check->error.
  auto* check = static_cast<CertificateCheck*>(user);
  if (!platform::setTlsClientChecks(sslCtx, check->host, check->error)) return CURLE_SSL_CONNECT_ERROR;
  return CURLE_OK;
}

}  // namespace

// Per-call state of execute. The callbacks receive it by pointer and record in it why they stopped
// the transfer; execute reads those flags after curl_easy_perform.
struct HttpClient::Transfer {
  void* curl = nullptr;
  HttpResponse response;
  bool sized = false;  // the body's room was taken from the answer's length
  // tooLarge: the body would pass kMaxBody. aborted: the abort check fired. timedOut: no bytes
  // moved for readTimeoutMs. ranOut: the whole request took longer than requestTimeoutMs.
  bool tooLarge = false;
  bool aborted = false;
  bool timedOut = false;
  bool ranOut = false;
  long readTimeoutMs = 0;
  long requestTimeoutMs = 0;
  std::chrono::steady_clock::time_point started, lastData;
  // Start at -1 so the first progress call counts as new data.
  long long lastDl = -1, lastUl = -1;
  CertificateCheck check;
  // Zeroed so it reads as empty when libcurl writes no message.
  char curlError[CURL_ERROR_SIZE] = {};
};

namespace {

// isTlsFailure: the handshake with the gateway, or the check of its
// certificate, failed.
bool isTlsFailure(CURLcode rc) {
  // Only these codes lead execute to throw TlsException rather than HttpException.
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The explicit length 3 puts the NUL in the set, since a plain literal would end at it. Example:
// "a\r\nX: y" is rejected, which keeps a value from starting a new header line.
bool validHeaderValue(const std::string& v) { return v.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

// Case is ignored and the first match wins, so only the first of repeated headers is returned.
std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (sameNoCase(k, name)) return v;
  return std::nullopt;
}

// The handle is reused by every execute call, so connections and cookies carry over between
// requests.
HttpClient::HttpClient(std::string scheme, std::string host, int port)
    : scheme_(std::move(scheme)), host_(std::move(host)), port_(port) {
  globalInit();
  curl_ = curl_easy_init();
  if (!curl_) throw HttpException("HTTP: cannot make a client");
  CURL* c = static_cast<CURL*>(curl_);
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // in-memory cookie engine
  // A 3xx is returned as the response rather than followed.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  // Keeps libcurl from using signals, which matters when clients run on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // https: the gateway's certificate and name are checked as POP3 and IMAP
  // check their servers: the same authorities (none of libcurl's own
  // bundle), names from subjectAltName only. libcurl's own checks stay on
  // as well. Without a way to set them (a libcurl not built on OpenSSL),
  // no https request is made.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  // Records whether the certificate callback could be installed; execute refuses https when it
  // could not.
  tlsChecked_ = curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &onSslContext) == CURLE_OK;
}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

void HttpClient::setAbortCheck(std::function<bool()> check) {
  std::lock_guard<std::mutex> lk(abortMutex);
  delete abortCheck;
  // The old function is deleted under the lock, so shouldAbort never calls a freed one. An empty
  // function clears the check for every client.
  abortCheck = check ? new std::function<bool()>(std::move(check)) : nullptr;
}

void HttpClient::setTarget(std::string scheme, std::string host, int port) {
  scheme_ = std::move(scheme);
  host_ = std::move(host);
  port_ = port;
}

void HttpClient::setCredentials(std::string user, std::string password) {
  user_ = std::move(user);
  password_ = std::move(password);
  // Credentials are tied to the target current at this call. Call setTarget first; after moving to
  // another target they are withheld.
  credScheme_ = scheme_;
  credHost_ = host_;
  credPort_ = port_;
  hasCredentials_ = true;
}

void HttpClient::setProxy(std::string host, int port) {
  proxyHost_ = std::move(host);
  proxyPort_ = port;
}

void HttpClient::setProxyCredentials(std::string user, std::optional<std::string> password) {
  proxyUser_ = std::move(user);
  proxyPassword_ = std::move(password);
  hasProxyCredentials_ = true;
}

// Called for each header line, including status lines and the final blank line, which has no colon
// and is skipped. Returning anything other than size * n makes libcurl abort. Example:
// "Content-Type:  text/html\r\n" becomes ("Content-Type", "text/html").
size_t HttpClient::onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a 401 or a 100): forget the one before.
    t->response.headers.clear();
    // The body of the earlier answer is dropped too. Resetting sized lets the next body reserve
    // room again.
    t->response.body.clear();
    t->sized = false;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return size * n;
  std::string value = line.substr(colon + 1);
  // Only leading blanks are trimmed; a value of spaces alone becomes "".
  size_t b = value.find_first_not_of(" \t");
  value = b == std::string::npos ? "" : value.substr(b);
  t->response.headers.emplace_back(line.substr(0, colon), value);
  return size * n;
}

// Returning 0 makes libcurl stop with a write error. execute checks tooLarge before rc, so the
// size is what gets reported.
size_t HttpClient::onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->sized) {
    // The body gets the room its announced length asks for at once: grown
    // step by step, a large one would take up to three times its size.
    t->sized = true;
    // Stays -1 when no length was announced (for example, chunked), and then nothing is reserved.
    curl_off_t length = -1;
    curl_easy_getinfo(static_cast<CURL*>(t->curl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > curl_off_t(kMaxBody)) {
      t->tooLarge = true;
      return 0;
    }
    if (length > 0) t->response.body.reserve(size_t(length));
  }
  // Also covers bodies with no announced length. The check comes before the append, so the body
  // never exceeds kMaxBody.
  if (t->response.body.size() + size * n > kMaxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->response.body.append(data, size * n);
  return size * n;
}

// A nonzero return stops the transfer. The checks run in this order: abort, then whole-request
// time, then idle time. A timeout of 0 turns that check off. Example: with readTimeoutMs 30000,
// counts left unchanged for more than 30 s set timedOut.
int HttpClient::onProgress(void* user, long long, long long dlNow, long long, long long ulNow) {
  auto* t = static_cast<Transfer*>(user);
  if (shouldAbort()) {
    t->aborted = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  auto ms = [&](auto since) { return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count(); };
  if (t->requestTimeoutMs > 0 && ms(t->started) > t->requestTimeoutMs) {
    t->ranOut = true;
    return 1;
  }
  if (dlNow != t->lastDl || ulNow != t->lastUl) {
    t->lastDl = dlNow;
    t->lastUl = ulNow;
    t->lastData = now;
  } else if (t->readTimeoutMs > 0 && ms(t->lastData) > t->readTimeoutMs) {
    t->timedOut = true;
    return 1;
  }
  return 0;
}

HttpResponse HttpClient::execute(const HttpRequest& req) {
  CURL* c = static_cast<CURL*>(curl_);
  // A space, CR or LF in the path or method would break the request line.
  if (!validHeaderValue(req.method) || !validHeaderValue(req.path) || req.path.find(' ') != std::string::npos)
    throw HttpException("HTTP: invalid request line");
  SList headers;
  bool hasAccept = false;
  for (const auto& [k, v] : req.headers) {
    if (sameNoCase(k, "cookie")) continue;  // the cookie engine adds the one Cookie header
    if (!validHeaderValue(k) || !validHeaderValue(v) || k.find(':') != std::string::npos)
      throw HttpException("HTTP: invalid header value for " + k);
    if (sameNoCase(k, "accept")) hasAccept = true;
    headers.add(k + ": " + v);
  }
  // An empty "Accept:" removes libcurl's default. An empty "Expect:" stops "Expect: 100-continue",
  // so the body is sent at once.
  if (!hasAccept) headers.add("Accept:");  // no default "Accept: */*"
  headers.add("Expect:");

  if (scheme_ == "https" && !tlsChecked_)
    throw TlsException("HTTP: this libcurl cannot check the gateway's certificate (it is not built on OpenSSL)");
  std::string url = scheme_ + "://" + hostForUrl(host_) + ":" + std::to_string(port_) + req.path;
  Transfer t;
  t.curl = c;
  t.check.host = host_;
  t.readTimeoutMs = readTimeoutMs_;
  t.requestTimeoutMs = requestTimeoutMs_;
  t.started = t.lastData = std::chrono::steady_clock::now();

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // libcurl does not copy POSTFIELDS, so req.body must stay alive through curl_easy_perform.
  if (req.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    // HTTPGET resets any earlier POST on the reused handle. A null CUSTOMREQUEST means plain GET;
    // otherwise the method (for example "DELETE") is sent without a body.
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method == "GET" ? nullptr : req.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpClient::onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t.check);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.curlError);

  // Credentials only for the scheme, host and port they were given for.
  if (hasCredentials_ && scheme_ == credScheme_ && sameNoCase(host_, credHost_) && port_ == credPort_) {
    // ANY lets libcurl choose the scheme after a 401; onHeader discards that first answer.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
    curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    // Cleared so credentials from an earlier call are not sent to another target.
    curl_easy_setopt(c, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(c, CURLOPT_PASSWORD, nullptr);
  }
  // An empty proxy turns off proxies named in the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, proxyHost_.c_str());
  if (!proxyHost_.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYPORT, long(proxyPort_));
    curl_easy_setopt(c, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    if (hasProxyCredentials_) {
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
      // With no password given, an empty one is sent.
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPassword_ ? proxyPassword_->c_str() : "");
    }
  }

  CURLcode rc = curl_easy_perform(c);
  // These options point into headers, req.body and t, which end when execute returns.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  // The callback flags are checked before rc, because stopping from a callback sets rc to a
  // generic write or abort error.
  if (t.tooLarge) throw HttpException("HTTP: answer larger than " + std::to_string(kMaxBody) + " bytes");
  if (t.ranOut)
    throw RequestTimeoutException("HTTP: " + req.method + " " + req.path + " ran out of time (no answer within " +
                                  std::to_string(requestTimeoutMs_ / 1000) + " s)");
  if (t.timedOut) throw HttpException("HTTP: read timed out");
  if (t.aborted) throw HttpException("HTTP: request interrupted");
  if (isTlsFailure(rc)) {
    // What failed, when known: the check's own words, or libcurl's.
    std::string why = !t.check.error.empty() ? t.check.error : t.curlError;
    throw TlsException(std::string("HTTP: ") + curl_easy_strerror(rc) + (why.empty() ? "" : ": " + why));
  }
  if (rc != CURLE_OK) throw HttpException(std::string("HTTP: ") + curl_easy_strerror(rc));
  long status = 0;
  // The status code of the last answer, after any 401 or 100.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;
  return std::move(t.response);
}

}  // namespace cindral
