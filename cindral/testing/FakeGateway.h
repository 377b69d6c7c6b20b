// FakeGateway.h - a Hotmail WebDAV gateway of our own, for tests and the
// benchmark (the real gateway service no longer exists).
//
// An HTTP/1.1 server (keep-alive, Content-Length bodies, a thread per
// connection) on one loopback address that answers PROPFIND of the gateway
// path, of the folder root and of folders, GET, PROPPATCH, COPY, MOVE and
// MKCOL in the gateway's dialect. It keeps folders and messages in memory,
// sets cookies, can demand Basic authentication, and follows a fault script
// (status and body, redirect, stall, trickle, dropped connection) keyed by
// method, path prefix and occurrence. Every request it saw is logged. What
// it writes into XML is UTF-8 (header bytes that are not are read as
// Latin-1), unless rawHeaders asks for the bytes as they stand.
//
//   FakeGateway gw;                                  // 127.0.0.1, any port
//   gw.addFolder("inbox", "", "inbox");
//   gw.addFolder("deleted", "", "deleteditems");
//   std::string id = gw.addMessage("inbox", "From: a@b\r\n\r\nhi\r\n", false);
//   gw.addFault({.method = "COPY", .drop = true, .times = 6});
//   ... CindralStore::create(session, gw.gatewayUrl()) ...
//   auto log = gw.requests();
#ifndef CINDRAL_TESTING_FAKEGATEWAY_H
#define CINDRAL_TESTING_FAKEGATEWAY_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
class TcpListener;
class TcpStream;
}  // namespace platform

namespace cindral::testing {

// The schema namespace URI the fake answers with (and the tests configure).
inline constexpr const char* kFakeSchema = "http://schemas.fake-gateway.test/hotmail/";

struct LoggedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  int status = 0;  // 0: no answer (dropped)
  // header: the first value of that name (without case).
  std::optional<std::string> header(const std::string& name) const;
  // count: how many headers of that name.
  size_t count(const std::string& name) const;
};

struct Fault {
  std::string method{};      // "" any
  std::string pathPrefix{};  // "" any
  int status = 0;            // answer with this status
  std::string location{};    // with a Location header
  int delayMs = 0;           // stall before answering
  int trickleMs = 0;         // send the answer one byte at a time, this far apart
  bool drop = false;         // close the connection without an answer
  std::string body{};        // with status: the answer's body (text/xml) instead of a page
  int first = 1;             // the first matching occurrence it applies to (1-based)
  int times = 1;             // how many occurrences from there (-1: all)
};

struct FakeMessage {
  std::string id;
  std::string source;
  bool read = false;
};

class FakeGateway {
 public:
  explicit FakeGateway(const std::string& address = "127.0.0.1", int port = 0);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  int port() const;
  const std::string& address() const { return address_; }
  // base: "http://address:port"; gatewayUrl: base + the gateway path.
  std::string base() const;
  std::string gatewayUrl() const { return base() + "/svcs/hotmail/httpmail.asp"; }
  std::string rootUri() const { return base() + "/folders/"; }
  std::string folderUri(const std::string& segment) const { return rootUri() + segment + "/"; }

  // setAccount demands Basic authentication with these credentials.
  void setAccount(std::string user, std::string password);
  // addFolder: segment is the folder's path name under the root; special
  // folders have no display name.
  void addFolder(const std::string& segment, const std::string& displayName, const std::string& special);
  void removeFolder(const std::string& segment);
  // addMessage gives the id ("MSG<n>.eml", or the one given).
  std::string addMessage(const std::string& segment, const std::string& source, bool read, std::string id = "");
  std::vector<FakeMessage> messages(const std::string& segment);
  bool hasFolder(const std::string& segment);
  // setCookies: Set-Cookie values sent with the first gateway-path answer.
  void setCookies(std::vector<std::string> values);
  // setRootHref: hm:msgfolderroot (default rootUri()).
  void setRootHref(std::string href);
  // varyPrefixes: every other answer uses other namespace prefixes.
  void varyPrefixes(bool on) { vary_ = on; }
  // listRoot: the folder list also holds a response for the root itself.
  void listRoot(bool on) { listRoot_ = on; }
  // omitCounts: the folder list gives no counts.
  void omitCounts(bool on) { omitCounts_ = on; }
  // getMarksRead: a GET marks the message read.
  void getMarksRead(bool on) { getMarksRead_ = on; }
  // rawHeaders: header values go into the listing byte for byte, as a
  // careless gateway would write them.
  void rawHeaders(bool on) { raw_ = on; }
  void addFault(Fault f);
  void clearFaults();

  std::vector<LoggedRequest> requests();
  void clearRequests();
  // count: logged requests of that method (and path prefix), 401 answers left out.
  size_t count(const std::string& method, const std::string& pathPrefix = "");

 private:
  struct Folder {
    std::string segment, displayName, special;
    std::vector<FakeMessage> messages;
  };
  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  void acceptLoop();
  void serve(std::shared_ptr<platform::TcpStream> s);
  struct Act {
    bool drop = false;
    int delayMs = 0;
    int trickleMs = 0;
  };
  std::optional<Response> handle(const LoggedRequest& req, Act& act);
  std::string text(const std::string& s) const;
  Response dispatch(const LoggedRequest& req);
  Response control(const LoggedRequest& req);
  Folder* folderByPath(const std::string& path, std::string* rest);
  std::string multistatus(const std::string& responses);
  std::string prefixOpen();

  std::string address_;
  std::unique_ptr<platform::TcpListener> lst_;
  std::atomic<bool> stop_{false};
  std::thread acceptThread_;
  std::mutex connMutex_;
  std::vector<std::thread> connThreads_;
  std::vector<std::shared_ptr<platform::TcpStream>> conns_;

  std::mutex m_;
  std::optional<std::pair<std::string, std::string>> account_;
  std::vector<Folder> folders_;
  std::vector<std::string> cookies_;
  bool cookiesSent_ = false;
  std::string rootHref_;
  std::atomic<bool> vary_{false};
  std::atomic<bool> raw_{false};
  bool listRoot_ = false;
  bool omitCounts_ = false;
  bool getMarksRead_ = false;
  int answers_ = 0;
  int nextId_ = 1;
  struct ScriptedFault {
    Fault f;
    int seen = 0;
  };
  std::vector<ScriptedFault> faults_;
  std::vector<LoggedRequest> log_;
};

}  // namespace cindral::testing

#endif  // CINDRAL_TESTING_FAKEGATEWAY_H
