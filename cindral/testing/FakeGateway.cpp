/*
 * A scripted HTTP gateway for tests that serves mail folders held in memory over TCP. One thread
 * accepts connections, and each connection is served on its own thread in a keep-alive loop. Each
 * request is parsed, logged, checked against Basic credentials, matched against scripted faults
 * and then answered by dispatch from the folder list, mostly as DAV multistatus XML. Folders,
 * messages, faults, cookies and the request log live under m_, which the test's setters and the
 * serving threads share. conns_ and connThreads_ live under connMutex_ so that the destructor can
 * wake and join every connection.
 */
#include "cindral/testing/FakeGateway.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

#include "cindral/Util.h"
#include "cindral/Xml.h"
#include "platform/Socket.h"

namespace cindral::testing {

namespace {

// Each single read or write in serve waits at most this long, so a silent client holds a serving
// thread for at most 30 seconds per call.
constexpr int kIoMs = 30000;

// Strings of different length never match; otherwise each byte is compared through tolower. Header
// names and the "close" token are matched this way.
bool sameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Escapes the four characters that matter inside element text and double-quoted attributes; an
// apostrophe passes through unchanged. For example, "a<b" becomes "a&lt;b".
std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Standard base64 with '=' padding, used only to build the Authorization value a request must
// carry. Each full group of three bytes gives four characters. One leftover byte gives two
// characters and "==", and two leftover bytes give three characters and one "=".
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// headerOf: the first value of a header in an RFC 822 source.
std::string headerOf(const std::string& source, const std::string& name) {
  // Reading stops at the first empty line, which ends the header block, so body lines are never
  // taken for headers. Folded continuation lines are not joined, and a missing header gives "".
  std::istringstream in(source);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon != std::string::npos && sameNoCase(line.substr(0, colon), name)) {
      std::string v = line.substr(colon + 1);
      size_t b = v.find_first_not_of(" \t");
      return b == std::string::npos ? "" : v.substr(b);
    }
  }
  return "";
}

// Gives the phrase for the status line. Statuses not listed, such as the 409 that dispatch can
// give, get the word "Status".
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 207:
      return "Multi-Status";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

// The first header whose name matches without regard to case; nullopt when none does.
std::optional<std::string> LoggedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (sameNoCase(k, name)) return v;
  return std::nullopt;
}

// Counts the headers of that name, so a test can check that a header was sent exactly once.
size_t LoggedRequest::count(const std::string& name) const {
  return size_t(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return sameNoCase(h.first, name); }));
}

// rootHref_ and lst_ are set before the accept thread starts, so that thread never sees them
// unset. A failed listen throws before any thread exists.
FakeGateway::FakeGateway(const std::string& address, int port) : address_(address) {
  std::string err;
  lst_ = platform::TcpListener::listenOn(address, port, 50, err);
  if (!lst_) throw std::runtime_error("fake gateway cannot listen on " + address + ": " + err);
  rootHref_ = rootUri();
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// Order matters here. stop_ is set and the listener woken so acceptFor returns, and the accept
// thread is joined so no new connection thread can appear. Only then is every stream woken and the
// thread list taken under the lock. The threads are joined outside the lock.
FakeGateway::~FakeGateway() {
  stop_ = true;
  lst_->wake();
  acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lk(connMutex_);
    for (auto& c : conns_) c->wake();
    threads.swap(connThreads_);
  }
  for (auto& t : threads) t.join();
}

int FakeGateway::port() const { return lst_->port(); }

// The http base URL that is written into gateway answers, for example for the contacts and sendmsg
// properties.
std::string FakeGateway::base() const { return "http://" + address_ + ":" + std::to_string(port()); }

void FakeGateway::setAccount(std::string user, std::string password) {
  std::lock_guard<std::mutex> lk(m_);
  account_ = std::make_pair(std::move(user), std::move(password));
}

void FakeGateway::addFolder(const std::string& segment, const std::string& displayName, const std::string& special) {
  std::lock_guard<std::mutex> lk(m_);
  folders_.push_back(Folder{segment, displayName, special, {}});
}

void FakeGateway::removeFolder(const std::string& segment) {
  std::lock_guard<std::mutex> lk(m_);
  std::erase_if(folders_, [&](const Folder& f) { return f.segment == segment; });
}

bool FakeGateway::hasFolder(const std::string& segment) {
  std::lock_guard<std::mutex> lk(m_);
  return std::any_of(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.segment == segment; });
}

// When id is empty it becomes "MSG<n>.eml" with nextId_ increasing. The message goes into every
// folder with that segment; when none matches, nothing is stored but the id is still returned.
std::string FakeGateway::addMessage(const std::string& segment, const std::string& source, bool read, std::string id) {
  std::lock_guard<std::mutex> lk(m_);
  if (id.empty()) id = "MSG" + std::to_string(nextId_++) + ".eml";
  for (auto& f : folders_)
    if (f.segment == segment) f.messages.push_back(FakeMessage{id, source, read});
  return id;
}

// A copy of the first matching folder's messages, or empty when no folder has that segment.
std::vector<FakeMessage> FakeGateway::messages(const std::string& segment) {
  std::lock_guard<std::mutex> lk(m_);
  for (auto& f : folders_)
    if (f.segment == segment) return f.messages;
  return {};
}

// Clearing cookiesSent_ makes the next gateway-root PROPFIND send these cookies once.
void FakeGateway::setCookies(std::vector<std::string> values) {
  std::lock_guard<std::mutex> lk(m_);
  cookies_ = std::move(values);
  cookiesSent_ = false;
}

void FakeGateway::setRootHref(std::string href) {
  std::lock_guard<std::mutex> lk(m_);
  rootHref_ = std::move(href);
}

// seen starts at 0 and counts the requests this fault matches.
void FakeGateway::addFault(Fault f) {
  std::lock_guard<std::mutex> lk(m_);
  faults_.push_back(ScriptedFault{std::move(f), 0});
}

void FakeGateway::clearFaults() {
  std::lock_guard<std::mutex> lk(m_);
  faults_.clear();
}

std::vector<LoggedRequest> FakeGateway::requests() {
  std::lock_guard<std::mutex> lk(m_);
  return log_;
}

void FakeGateway::clearRequests() {
  std::lock_guard<std::mutex> lk(m_);
  log_.clear();
}

// Requests answered 401 are left out, so authentication challenges are not counted. Answers with a
// scripted fault status are counted.
size_t FakeGateway::count(const std::string& method, const std::string& pathPrefix) {
  std::lock_guard<std::mutex> lk(m_);
  return size_t(std::count_if(log_.begin(), log_.end(), [&](const LoggedRequest& r) {
    return r.method == method && r.target.rfind(pathPrefix, 0) == 0 && r.status != 401;
  }));
}

// The 500 ms accept timeout makes the loop check stop_ at least that often. The stream is shared
// between conns_, so the destructor can wake it, and the thread that serves it.
void FakeGateway::acceptLoop() {
  while (!stop_) {
    auto acc = lst_->acceptFor(500);
    if (acc.status != platform::NetStatus::Ok) continue;
    std::shared_ptr<platform::TcpStream> s(std::move(acc.stream));
    std::lock_guard<std::mutex> lk(connMutex_);
    conns_.push_back(s);
    connThreads_.emplace_back([this, s] { serve(s); });
  }
}

// Serves requests one after another on one connection until a read or write fails, the client asks
// for close, a fault drops the connection or stop_ is set.
void FakeGateway::serve(std::shared_ptr<platform::TcpStream> s) {
  std::string buf;
  while (!stop_) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      // A header block still unfinished beyond 65536 buffered bytes ends the serving of this
      // connection.
      if (buf.size() > 65536) return;
      if (s->readSome(buf, 65536, kIoMs) != platform::NetStatus::Ok) {
        s->close();
        return;
      }
    }
    LoggedRequest req;
    std::istringstream head(buf.substr(0, end));
    std::string line;
    std::getline(head, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream rl(line);
    std::string version;
    // The request line is split on whitespace into method, target and version; the version is read
    // but never checked.
    rl >> req.method >> req.target >> version;
    size_t length = 0;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      // Lines without a colon are skipped. Every other header is logged in order, with duplicates
      // kept.
      if (colon == std::string::npos) continue;
      std::string v = line.substr(colon + 1);
      size_t b = v.find_first_not_of(" \t");
      v = b == std::string::npos ? "" : v.substr(b);
      req.headers.emplace_back(line.substr(0, colon), v);
      if (sameNoCase(line.substr(0, colon), "Content-Length")) length = std::stoul(v);
    }
    // Removes the head and its blank line, the 4 bytes of "\r\n\r\n". Any bytes left belong to the
    // body or to a pipelined next request.
    buf.erase(0, end + 4);
    while (buf.size() < length) {
      if (s->readSome(buf, length - buf.size(), kIoMs) != platform::NetStatus::Ok) {
        s->close();
        return;
      }
    }
    // The body is exactly Content-Length bytes (0 without the header), and anything beyond it
    // stays in buf for the next request.
    req.body = buf.substr(0, length);
    buf.erase(0, length);

    Act act;
    auto resp = handle(req, act);
    // Sleeps in slices of at most 20 ms and checks stop_ between them, so a long scripted delay
    // does not hold up the destructor.
    auto pause = [&](int ms) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
    };
    if (act.delayMs > 0) pause(act.delayMs);
    // A drop fault, or handle giving no response, closes the connection without writing anything.
    if (act.drop || !resp || stop_) {
      s->close();
      return;
    }
    // Content-Length is always computed from the body here, after whatever headers the response
    // carries.
    std::string out = "HTTP/1.1 " + std::to_string(resp->status) + " " + reason(resp->status) + "\r\n";
    for (const auto& [k, v] : resp->headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(resp->body.size()) + "\r\n\r\n" + resp->body;
    bool sent = true;
    // Trickling writes one byte per call and pauses after each byte. A 200-byte answer with
    // trickleMs 5 therefore takes at least one second.
    if (act.trickleMs > 0) {
      for (size_t i = 0; sent && i < out.size() && !stop_; ++i) {
        sent = s->writeAll(out.substr(i, 1), kIoMs) == platform::NetStatus::Ok;
        pause(act.trickleMs);
      }
    } else {
      sent = s->writeAll(out, kIoMs) == platform::NetStatus::Ok;
    }
    if (!sent || stop_) {
      s->close();
      return;
    }
    // Without "Connection: close" the loop goes on to read the next request on the same
    // connection.
    if (sameNoCase(req.header("Connection").value_or(""), "close")) {
      s->close();
      return;
    }
  }
}

// Targets under /_fake/ are neither logged, checked for credentials nor matched against faults.
// Every other request is logged before the credential check, so requests answered 401 appear in
// the log too.
std::optional<FakeGateway::Response> FakeGateway::handle(const LoggedRequest& reqIn, Act& todo) {
  if (reqIn.target.rfind("/_fake/", 0) == 0) {
    std::lock_guard<std::mutex> lk(m_);
    return control(reqIn);
  }
  std::lock_guard<std::mutex> lk(m_);
  log_.push_back(reqIn);
  // req refers into log_ so that the status chosen below is recorded in the log. It stays valid
  // because m_ is held and nothing else is pushed meanwhile.
  LoggedRequest& req = log_.back();
  if (account_) {
    // The Authorization header must equal this string exactly, scheme included, or the answer is a
    // 401 challenge.
    std::string expect = "Basic " + base64(account_->first + ":" + account_->second);
    if (req.header("Authorization").value_or("") != expect) {
      req.status = 401;
      Response r{401, {{"WWW-Authenticate", "Basic realm=\"fake\""}}, "<html>401</html>"};
      return r;
    }
  }
  // Every fault counts every request it matches; the first that applies acts.
  const Fault* act = nullptr;
  for (auto& sf : faults_) {
    const Fault& f = sf.f;
    if (!f.method.empty() && f.method != req.method) continue;
    if (req.target.rfind(f.pathPrefix, 0) != 0) continue;
    // n is the 1-based count of requests this fault has matched. The fault applies when first <= n
    // < first + times, and a negative times means without end. For example, first 2 and times 1
    // applies only to the second matching request.
    int n = ++sf.seen;
    if (n < f.first || (f.times >= 0 && n >= f.first + f.times)) continue;
    if (!act) act = &f;
  }
  if (act) {
    // Delay and trickle come from the first applying fault even when it neither drops nor sets a
    // status. In that case the request is still answered by dispatch, only more slowly.
    todo.delayMs = act->delayMs;
    todo.trickleMs = act->trickleMs;
    if (act->drop) {
      todo.drop = true;
      return std::nullopt;
    }
    // A scripted status gives a small HTML body, or the scripted body as text/xml. A Location
    // header is added when one is scripted, for example to script a redirect.
    if (act->status) {
      Response r{act->status, {}, "<html>scripted " + std::to_string(act->status) + "</html>"};
      if (!act->body.empty()) r = Response{act->status, {{"Content-Type", "text/xml"}}, act->body};
      if (!act->location.empty()) r.headers.emplace_back("Location", act->location);
      req.status = act->status;
      return r;
    }
  }
  Response r = dispatch(req);
  req.status = r.status;
  return r;
}

// With raw_ the text is only escaped, so bytes that are not UTF-8 and control characters reach the
// client unrepaired. Otherwise xmlSafeText repairs the text first.
std::string FakeGateway::text(const std::string& s) const { return xmlEscape(raw_ ? s : xmlSafeText(s)); }

// answers_ is incremented only when vary_ is set. Every second answer then uses the prefixes a, b,
// c and e instead of D, hm, m and h, so a reader must match names by namespace.
std::string FakeGateway::prefixOpen() {
  bool alt = vary_ && (answers_++ % 2 == 1);
  std::string d = alt ? "a" : "D", hm = alt ? "b" : "hm", m = alt ? "c" : "m", h = alt ? "e" : "h";
  return d + "|" + hm + "|" + m + "|" + h;
}

// Every {D}, {hm}, {m} or {h} in responses is replaced by the prefix chosen for this answer, and
// any other '{' is copied unchanged. For example, "{D}:href" becomes "a:href" on an alternate
// answer. The root element declares all four namespaces.
std::string FakeGateway::multistatus(const std::string& responses) {
  // responses use the placeholders {D} {hm} {m} {h} for the prefixes.
  std::string p = prefixOpen();
  std::vector<std::string> pre;
  std::stringstream ss(p);
  std::string x;
  while (std::getline(ss, x, '|')) pre.push_back(x);
  std::string body;
  body.reserve(responses.size());
  const char* keys[] = {"{D}", "{hm}", "{m}", "{h}"};
  for (size_t i = 0; i < responses.size();) {
    bool replaced = false;
    if (responses[i] == '{') {
      for (int k = 0; k < 4; ++k) {
        size_t len = std::strlen(keys[k]);
        if (responses.compare(i, len, keys[k]) == 0) {
          body += pre[size_t(k)];
          i += len;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) body += responses[i++];
  }
  return "<?xml version=\"1.0\"?><" + pre[0] + ":multistatus xmlns:" + pre[0] + "=\"DAV:\" xmlns:" + pre[1] +
         "=\"urn:schemas:httpmail:\" xmlns:" + pre[2] + "=\"urn:schemas:mailheader:\" xmlns:" + pre[3] + "=\"" +
         kFakeSchema + "\">" + body + "</" + pre[0] + ":multistatus>";
}

// One DAV:response with a single 200 propstat. The href is escaped here, but props are inserted as
// given, so callers escape their values themselves.
static std::string response(const std::string& href, const std::string& props) {
  return "<{D}:response><{D}:href>" + xmlEscape(href) + "</{D}:href><{D}:propstat><{D}:prop>" + props +
         "</{D}:prop><{D}:status>HTTP/1.1 200 OK</{D}:status></{D}:propstat></{D}:response>";
}

// Splits "/folders/<segment>/<rest>" and matches the segment as written, without percent-decoding
// it. A path with no slash after the segment gives nullptr, and rest is empty for the folder
// itself.
FakeGateway::Folder* FakeGateway::folderByPath(const std::string& path, std::string* rest) {
  const std::string root = "/folders/";
  if (path.rfind(root, 0) != 0) return nullptr;
  std::string tail = path.substr(root.size());
  auto slash = tail.find('/');
  if (slash == std::string::npos) return nullptr;
  std::string seg = tail.substr(0, slash);
  if (rest) *rest = tail.substr(slash + 1);
  for (auto& f : folders_)
    if (f.segment == seg) return &f;
  return nullptr;
}

FakeGateway::Response FakeGateway::dispatch(const LoggedRequest& req) {
  // Any query string is dropped before the path is matched.
  std::string path = req.target.substr(0, req.target.find('?'));
  const std::string xmlType = "text/xml";
  // The gateway root answer. inbox and deleteditems take the URI of the last folder marked with
  // that special name, or "" when no folder is marked. Cookies go out only on the first such
  // answer after setCookies.
  if (req.method == "PROPFIND" && path == "/svcs/hotmail/httpmail.asp") {
    std::string inbox, trash;
    for (auto& f : folders_) {
      if (f.special == "inbox") inbox = folderUri(f.segment);
      if (f.special == "deleteditems") trash = folderUri(f.segment);
    }
    std::string props = "<{hm}:contacts>" + base() + "/contacts/</{hm}:contacts><{hm}:inbox>" + xmlEscape(inbox) +
                        "</{hm}:inbox><{hm}:sendmsg>" + base() + "/sendmsg</{hm}:sendmsg><{hm}:deleteditems>" +
                        xmlEscape(trash) + "</{hm}:deleteditems><{hm}:msgfolderroot>" + xmlEscape(rootHref_) +
                        "</{hm}:msgfolderroot><{h}:maxpoll>60</{h}:maxpoll>";
    Response r{207, {{"Content-Type", xmlType}}, multistatus(response(gatewayUrl(), props))};
    if (!cookiesSent_) {
      for (auto& c : cookies_) r.headers.emplace_back("Set-Cookie", c);
      cookiesSent_ = true;
    }
    return r;
  }
  // The folder listing. listRoot_ adds an entry for the root itself, and omitCounts_ leaves out
  // the unread and visible counts.
  if (req.method == "PROPFIND" && path == "/folders/") {
    std::string all;
    if (listRoot_) all += response(rootUri(), "<{D}:isfolder>1</{D}:isfolder>");
    for (auto& f : folders_) {
      int unread = int(std::count_if(f.messages.begin(), f.messages.end(), [](auto& m) { return !m.read; }));
      std::string props = "<{D}:isfolder>1</{D}:isfolder>";
      if (!f.displayName.empty()) props += "<{D}:displayname>" + text(f.displayName) + "</{D}:displayname>";
      if (!f.special.empty()) props += "<{hm}:special>" + f.special + "</{hm}:special>";
      if (!omitCounts_)
        props += "<{hm}:unreadcount>" + std::to_string(unread) + "</{hm}:unreadcount><{D}:visiblecount>" +
                 std::to_string(f.messages.size()) + "</{D}:visiblecount>";
      all += response(folderUri(f.segment), props);
    }
    return {207, {{"Content-Type", xmlType}}, multistatus(all)};
  }
  std::string rest;
  Folder* folder = folderByPath(path, &rest);
  // MKCOL on an existing folder gives 405. A new path must end in '/'. The segment is kept as
  // written and the display name is decoded, so "/folders/My%20Box/" gives segment "My%20Box" and
  // the name "My Box".
  if (req.method == "MKCOL") {
    if (folder) return {405, {}, ""};
    std::string tail = path.substr(std::string("/folders/").size());
    if (path.rfind("/folders/", 0) != 0 || tail.empty() || tail.back() != '/') return {404, {}, ""};
    tail.pop_back();
    folders_.push_back(Folder{tail, cindral::percentDecode(tail), "", {}});
    return {201, {}, ""};
  }
  if (!folder) return {404, {}, "<html>no such folder</html>"};
  // The message listing. The text before '<' in From, with trailing spaces and quotes and a
  // leading quote removed, becomes the sender's name, and the part between '<' and the next '>'
  // becomes the address. Without '<', the whole of From is the address and the name is empty.
  if (req.method == "PROPFIND" && rest.empty()) {
    std::string all;
    for (auto& m : folder->messages) {
      std::string from = headerOf(m.source, "From"), personal, addr = from;
      auto lt = from.find('<');
      if (lt != std::string::npos) {
        personal = from.substr(0, lt);
        while (!personal.empty() && (personal.back() == ' ' || personal.back() == '"')) personal.pop_back();
        if (!personal.empty() && personal.front() == '"') personal.erase(0, 1);
        addr = from.substr(lt + 1, from.find('>', lt) - lt - 1);
      }
      std::string props = "<{D}:isfolder>0</{D}:isfolder><{hm}:read>" + std::string(m.read ? "1" : "0") +
                          "</{hm}:read><{m}:hasattachment>0</{m}:hasattachment><{m}:to>" +
                          text(headerOf(m.source, "To")) + "</{m}:to><{m}:from>" + text(personal) +
                          "</{m}:from><{h}:fromaddr>" + text(addr) + "</{h}:fromaddr><{m}:subject>" +
                          text(headerOf(m.source, "Subject")) + "</{m}:subject><{m}:date>" +
                          text(headerOf(m.source, "Date")) + "</{m}:date><{D}:getcontentlength>" +
                          std::to_string(m.source.size()) + "</{D}:getcontentlength>";
      all += response(folderUri(folder->segment) + m.id, props);
    }
    return {207, {{"Content-Type", xmlType}}, multistatus(all)};
  }
  // The rest of the path is percent-decoded before it is compared with the stored message ids.
  std::string id = cindral::percentDecode(rest);
  auto it = std::find_if(folder->messages.begin(), folder->messages.end(), [&](auto& m) { return m.id == id; });
  if (it == folder->messages.end()) return {404, {}, "<html>no such message</html>"};
  if (req.method == "GET") {
    // GET marks the message read only when getMarksRead_ is set.
    if (getMarksRead_) it->read = true;
    return {200, {{"Content-Type", "message/rfc822"}}, it->source};
  }
  if (req.method == "PROPPATCH") {
    // The body is searched, not parsed: ">1</" marks the message read and ">0</" marks it unread.
    // When both are present, unread wins because it is checked second.
    if (req.body.find(">1</") != std::string::npos) it->read = true;
    if (req.body.find(">0</") != std::string::npos) it->read = false;
    return {207, {{"Content-Type", xmlType}}, multistatus(response(folderUri(folder->segment) + it->id, ""))};
  }
  // The Destination header's scheme and host are skipped, and its path must name a message in a
  // known folder, else the answer is 409. A name that is already taken becomes "R1-<name>", then
  // "R2-<name>" and so on until it is free. MOVE also removes the message from its source folder.
  if (req.method == "COPY" || req.method == "MOVE") {
    std::string dest = req.header("Destination").value_or("");
    auto hostEnd = dest.find("://");
    std::string dpath = hostEnd == std::string::npos ? dest : dest.substr(dest.find('/', hostEnd + 3));
    std::string drest;
    Folder* target = folderByPath(dpath, &drest);
    if (!target || drest.empty()) return {409, {}, "<html>no such target</html>"};
    FakeMessage copy = *it;
    copy.id = cindral::percentDecode(drest);
    auto clash = [&](const std::string& name) {
      return std::any_of(target->messages.begin(), target->messages.end(), [&](auto& m) { return m.id == name; });
    };
    for (int n = 1; clash(copy.id); ++n) copy.id = "R" + std::to_string(n) + "-" + cindral::percentDecode(drest);
    if (req.method == "MOVE") folder->messages.erase(it);
    target->messages.push_back(std::move(copy));
    return {201, {}, ""};
  }
  return {405, {}, ""};
}

// "/_fake/state" lists each message as tab-separated folder, id, read flag and subject, then one
// line per folder. "/_fake/log" lists the method, target and status of each logged request. The
// target must match exactly, so any other target, including one with a query string, gives 404.
FakeGateway::Response FakeGateway::control(const LoggedRequest& req) {
  std::string out;
  if (req.target == "/_fake/state") {
    for (auto& f : folders_)
      for (auto& m : f.messages)
        out += f.segment + "\t" + m.id + "\t" + (m.read ? "1" : "0") + "\t" + headerOf(m.source, "Subject") + "\n";
    for (auto& f : folders_) out += "folder\t" + f.segment + "\n";
  } else if (req.target == "/_fake/log") {
    for (auto& r : log_) out += r.method + "\t" + r.target + "\t" + std::to_string(r.status) + "\n";
  } else {
    return {404, {}, ""};
  }
  return {200, {{"Content-Type", "text/plain"}}, out};
}

}  // namespace cindral::testing
