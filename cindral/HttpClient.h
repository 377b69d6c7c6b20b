// HttpClient.h - one HTTP/1.1 connection state of the Hotmail store, over a
// libcurl easy handle: target, credentials, cookies, proxy, time-outs and
// the kept-alive connections.
//
// The client never follows a redirect by itself (the service has its own
// rule). Credentials go only to the scheme, host and port they were given for;
// proxy credentials only to the proxy. Header values holding CR, LF or NUL
// are refused. The answer body is read whole, up to kMaxBody bytes (an
// announced length is refused over that, and taken as the body's room at once).
//
//   HttpClient http("http", "127.0.0.1", 8080);
//   http.setCredentials("alice", "secret");           // for 127.0.0.1:8080 only
//   HttpResponse r = http.execute({"PROPFIND", "/x", {{"Depth", "0"}}, body});
//   if (r.status / 100 == 2) parse(r.body);
#ifndef CINDRAL_HTTPCLIENT_H
#define CINDRAL_HTTPCLIENT_H

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cindral {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string path;  // path and query on the current target
  HeaderList headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  HeaderList headers;  // of the final answer, in arrival order
  std::string body;
  // header: the first value of that name (compared without case).
  std::optional<std::string> header(const std::string& name) const;
};

class HttpClient {
 public:
  static constexpr size_t kMaxBody = 64u << 20;

  HttpClient(std::string scheme, std::string host, int port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // setTarget: where later requests go.
  void setTarget(std::string scheme, std::string host, int port);
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }

  // setCredentials binds user and password to the current target's scheme, host and port.
  void setCredentials(std::string user, std::string password);
  void setProxy(std::string host, int port);
  void setProxyCredentials(std::string user, std::optional<std::string> password);
  // Time-outs in milliseconds: the connect, and the longest time without data.
  void setConnectTimeoutMs(long ms) { connectTimeoutMs_ = ms; }
  void setReadTimeoutMs(long ms) { readTimeoutMs_ = ms; }
  // setRequestTimeoutMs: the longest time one request may take from its
  // start to the end of its answer, whatever trickles in (0: no bound).
  void setRequestTimeoutMs(long ms) { requestTimeoutMs_ = ms; }
  long connectTimeoutMs() const { return connectTimeoutMs_; }
  long readTimeoutMs() const { return readTimeoutMs_; }
  long requestTimeoutMs() const { return requestTimeoutMs_; }
  bool hasProxy() const { return !proxyHost_.empty(); }
  const std::string& proxyHost() const { return proxyHost_; }
  int proxyPort() const { return proxyPort_; }

  // execute sends the request (answering authentication challenges) and
  // reads the final answer. HttpException on a bad header value, a network
  // failure, a time-out, an abort, or a body over kMaxBody;
  // RequestTimeoutException when the whole-request bound ran out.
  HttpResponse execute(const HttpRequest& req);

  // setAbortCheck: a test every wait of every client makes; when it gives
  // true the request ends with an HttpException (the engine hands in its
  // thread interrupt). Null removes it.
  static void setAbortCheck(std::function<bool()> check);

 private:
  struct Transfer;
  static size_t onHeader(char* data, size_t size, size_t n, void* user);
  static size_t onBody(char* data, size_t size, size_t n, void* user);
  static int onProgress(void* user, long long dlTotal, long long dlNow, long long ulTotal, long long ulNow);

  void* curl_;
  bool tlsChecked_ = false;  // the certificate checks can be set on https connections
  std::string scheme_, host_;
  int port_;
  std::string user_, password_, credScheme_, credHost_;
  int credPort_ = -1;
  bool hasCredentials_ = false;
  std::string proxyHost_;
  int proxyPort_ = 0;
  std::string proxyUser_;
  std::optional<std::string> proxyPassword_;
  bool hasProxyCredentials_ = false;
  long connectTimeoutMs_ = 0;
  long readTimeoutMs_ = 0;
  long requestTimeoutMs_ = 0;
};

// validHeaderValue: no CR, LF or NUL in it.
bool validHeaderValue(const std::string& v);

}  // namespace cindral

#endif  // CINDRAL_HTTPCLIENT_H
