#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/Files.h"
#include "platform/TlsSession.h"

namespace platform {

namespace {

// This uses the GNU form of strerror_r, which returns a char* that may point into buf or at static
// text; either way it is copied before buf goes out of scope.
std::string sysText(int e) {
  char buf[256];
  return std::string(strerror_r(e, buf, sizeof buf));
}

// The eventfd counter adds up several wake() calls into one readable event. Non-blocking mode
// keeps a drain from ever waiting.
int makeWakeFd() { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// A failed write is ignored. The write can only fail when the counter is already nonzero, and then
// poll still sees the descriptor as readable.
void signalWake(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t n = ::write(fd, &one, sizeof one);
  (void)n;
}

// One read resets the counter to zero, however many wakes were signalled, so they are consumed
// together by a single wait.
void drainWake(int fd) {
  uint64_t v;
  ssize_t n = ::read(fd, &v, sizeof v);
  (void)n;
}

// The steady clock is used so that changes to the wall clock do not move deadlines.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// pollOne waits for events on fd or the wake-up descriptor, restarting
// after signals with the time left.
NetStatus pollOne(int fd, short events, int wakeFd, int timeoutMs, std::string& err) {
  // A negative timeout counts as zero: poll looks once and does not wait. It never waits without
  // limit.
  int64_t end = steadyMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    struct pollfd p[2];
    p[0] = {fd, events, 0};
    p[1] = {wakeFd, POLLIN, 0};
    // The time left is worked out again on each pass, so a restart after EINTR waits only the
    // remainder. For example, a 1000 ms wait interrupted at 400 ms polls for 600 ms next.
    int64_t left = end - steadyMs();
    if (left < 0) left = 0;
    // Without a wake descriptor only fd is polled, and p[1] is ignored.
    int r = ::poll(p, wakeFd >= 0 ? 2 : 1, int(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      err = sysText(errno);
      return NetStatus::Error;
    }
    // The wake is checked before the result count and before the socket's events, so a pending
    // wake is reported even when data is ready as well.
    if (wakeFd >= 0 && (p[1].revents & POLLIN)) {
      drainWake(wakeFd);
      return NetStatus::Interrupted;
    }
    if (r == 0) return NetStatus::Timeout;
    // POLLNVAL means fd is not an open descriptor, for example because the stream was closed
    // meanwhile.
    if (p[0].revents & POLLNVAL) {
      err = "socket closed";
      return NetStatus::Error;
    }
    return NetStatus::Ok;  // readable, writable, hang-up or error: the call tells which
  }
}

// IPv4 comes out as "a.b.c.d:port" and IPv6 as "[addr]:port". Any other family gives "?".
std::string addrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "?";
}

// This writes the IPv4-mapped IPv6 form ::ffff:a.b.c.d, so addresses of both families compare as
// the same 16-byte array.
void mapV4(TcpEnd& e, const void* v4) {
  e.addr.fill(0);
  e.addr[10] = 0xff;
  e.addr[11] = 0xff;
  std::memcpy(e.addr.data() + 12, v4, 4);
}

// The address is normalised to 16 bytes and the port to host order. Families other than IPv4 and
// IPv6 give nullopt.
std::optional<TcpEnd> endpointOf(const sockaddr_storage& ss) {
  TcpEnd e;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    mapV4(e, &a->sin_addr);
    e.port = ntohs(a->sin_port);
    return e;
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    std::memcpy(e.addr.data(), &a->sin6_addr, 16);
    e.port = ntohs(a->sin6_port);
    return e;
  }
  return std::nullopt;
}

// At most 8 hex digits are accepted, and from_chars must use up the whole text, so empty text or
// trailing characters give nullopt.
std::optional<uint32_t> parseHex32(std::string_view s) {
  uint32_t v = 0;
  if (s.size() > 8) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// tableEndpoint reads "0100007F:1F90" (IPv4) or 32 hex digits and a port
// (IPv6). The kernel writes each 32-bit word of the address as the number
// that its bytes in memory make, so the word is put back the same way.
std::optional<TcpEnd> tableEndpoint(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view a = text.substr(0, colon);
  auto port = parseHex32(text.substr(colon + 1));
  // Only 8 address digits (IPv4) or 32 (IPv6) are accepted, and a port above 0xffff is refused.
  // For example, the port 1F90 is 8080.
  if (!port || *port > 0xffff || (a.size() != 8 && a.size() != 32)) return std::nullopt;
  TcpEnd e;
  e.port = *port;
  unsigned char bytes[16];
  for (size_t w = 0; w < a.size() / 8; ++w) {
    auto v = parseHex32(a.substr(w * 8, 8));
    if (!v) return std::nullopt;
    // Copying the parsed value's bytes as they lie in memory undoes the kernel's printing. On a
    // little-endian host 0100007F lays down 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(bytes + 4 * w, &*v, 4);
  }
  // IPv4 entries are mapped so that they compare equal to what endpointOf builds from a socket
  // address.
  if (a.size() == 8)
    mapV4(e, bytes);
  else
    std::memcpy(e.addr.data(), bytes, 16);
  return e;
}

}  // namespace

namespace {

// forEachTableEntry calls fn with the first ten fields of each entry of a
// kernel TCP table (sl local remote st tx:rx tr:when retrnsmt uid timeout
// inode); lines with fewer fields are passed over. fn answers false to stop.
template <typename Fn>
void forEachTableEntry(std::string_view text, Fn fn) {
  // pos starts at the first newline, so the header line is skipped. Text without a newline yields
  // no entries.
  size_t pos = text.find('\n');  // the first line names the columns
  while (pos != std::string_view::npos && pos < text.size()) {
    size_t end = text.find('\n', pos + 1);
    // A last line without a newline runs to the end of the text. A trailing newline yields one
    // empty line, which has no fields and is skipped.
    std::string_view line = text.substr(pos + 1, (end == std::string_view::npos ? text.size() : end) - pos - 1);
    pos = end;
    std::string_view fields[10];
    size_t n = 0, i = 0;
    // Fields are split on runs of spaces. Only the first ten are kept, and the rest of the line is
    // not looked at.
    while (n < 10 && i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > start) fields[n++] = line.substr(start, i - start);
    }
    // At least eight fields are needed to reach the uid (field 7). The inode (field 9) may be
    // missing, so callers that want it check n.
    if (n < 8) continue;
    if (!fn(fields, n)) return;
  }
}

// decimal reads a table's decimal field; -1 when it is not a number.
long long decimal(std::string_view s) {
  // The check runs before each multiply, so values above about 2^40 give -1 instead of
  // overflowing.
  long long v = 0;
  if (s.empty()) return -1;
  for (char c : s) {
    if (c < '0' || c > '9' || v > (1LL << 40)) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

// The first entry that is not TIME_WAIT and whose local and remote ends both match gives the uid.
// The result is -1 when no entry matches or the uid field is not a number.
long long tcpTableOwner(std::string_view text, const TcpEnd& local, const TcpEnd& remote) {
  long long uid = -1;
  forEachTableEntry(text, [&](const std::string_view* fields, size_t) {
    // A TIME_WAIT entry (06) is what is left of an ended connection, without
    // its owner (uid 0): never the live peer.
    if (fields[3] == "06") return true;
    auto l = tableEndpoint(fields[1]);
    auto r = tableEndpoint(fields[2]);
    if (!l || !r || !(*l == local) || !(*r == remote)) return true;
    uid = decimal(fields[7]);
    return false;
  });
  return uid;
}

// Every LISTEN entry on the port is collected, from any address, with its uid and inode; the inode
// is -1 when the line is too short to hold it.
std::vector<TableListener> tcpTableListeners(std::string_view text, unsigned port) {
  std::vector<TableListener> out;
  forEachTableEntry(text, [&](const std::string_view* fields, size_t n) {
    if (fields[3] != "0A") return true;  // LISTEN
    auto l = tableEndpoint(fields[1]);
    if (!l || l->port != port) return true;
    TableListener t;
    t.local = *l;
    t.uid = decimal(fields[7]);
    t.inode = n >= 10 ? decimal(fields[9]) : -1;
    out.push_back(t);
    return true;
  });
  return out;
}

namespace {

// tableOwner is tcpTableOwner over the kernel table at path; -1 when it
// cannot be read.
long long tableOwner(const char* path, const TcpEnd& local, const TcpEnd& remote) {
  // readFile comes from Files.h and gives an empty optional when the table cannot be read.
  auto text = readFile(path);
  return text ? tcpTableOwner(*text, local, remote) : -1;
}

}  // namespace

// The effective user id is the one that owns the sockets this process makes.
long long currentUserId() { return static_cast<long long>(::geteuid()); }

const char* toString(NetStatus s) {
  switch (s) {
    case NetStatus::Ok: return "ok";
    case NetStatus::Timeout: return "time-out";
    case NetStatus::Closed: return "end of stream";
    case NetStatus::Interrupted: return "interrupted";
    case NetStatus::Error: return "error";
  }
  return "?";
}

// ---------------------------------------------------------------- TcpStream

TcpStream::TcpStream(int fd) : fd_(fd), wakeFd_(makeWakeFd()) {
  // Every stream is non-blocking, whoever made the descriptor: a send to a
  // peer that stopped reading then waits in poll(), with its deadline and
  // the wake-up, never in the system call.
  if (fd_ >= 0) {
    // O_NONBLOCK is set only when missing. If fcntl fails the descriptor is left as it was.
    int fl = ::fcntl(fd_, F_GETFL);
    if (fl >= 0 && !(fl & O_NONBLOCK)) ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
  }
}

// The wake descriptor is closed only here, not in close(), so wake() still works on a stream that
// has been closed.
TcpStream::~TcpStream() {
  close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// An unconnected stream has no socket but does have a wake descriptor, so a connectTo on it can be
// interrupted by wake().
std::unique_ptr<TcpStream> TcpStream::unconnected() { return std::unique_ptr<TcpStream>(new TcpStream(-1)); }

// The stream is handed out only on success. Otherwise r.stream stays empty and r.message says why.
ConnectResult TcpStream::connect(const std::string& host, int port, int timeoutMs) {
  ConnectResult r;
  auto s = unconnected();
  r.error = s->connectTo(host, port, timeoutMs, r.message);
  if (r.error == ConnectError::None) r.stream = std::move(s);
  return r;
}

ConnectError TcpStream::connectTo(const std::string& host, int port, int timeoutMs, std::string& message) {
  // Closing first drops any earlier connection and TLS session, so a stream can be connected
  // again.
  close();
  if (host.empty()) {
    message = "empty host name";
    return ConnectError::HostNotFound;
  }
  if (port < 0 || port > 65535) {
    message = "bad port " + std::to_string(port);
    return ConnectError::Other;
  }
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo* res = nullptr;
  // The port is passed as a numeric service string; the range check above keeps it within
  // 0..65535.
  std::string service = std::to_string(port);
  int g = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (g == EAI_ADDRFAMILY || g == EAI_NONAME) {
    // AI_ADDRCONFIG hides loopback-only families on hosts without a
    // configured address; ask once more without it.
    hints.ai_flags = 0;
    g = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  }
  if (g != 0) {
    message = g == EAI_SYSTEM ? sysText(errno) : gai_strerror(g);
    bool notFound = g == EAI_NONAME || g == EAI_NODATA || g == EAI_FAIL || g == EAI_AGAIN || g == EAI_ADDRFAMILY;
    return notFound ? ConnectError::HostNotFound : ConnectError::Other;
  }
  // result and allRefused sum up the outcome over all addresses. For example, with two addresses
  // both refused the call gives Refused; with the first refused and the second timed out it gives
  // Timeout.
  ConnectError result = ConnectError::Other;
  bool allRefused = true;
  for (auto* ai = res; ai; ai = ai->ai_next) {
    // A non-blocking socket makes connect return EINPROGRESS, so the wait goes through pollOne
    // with its deadline and the wake. timeoutMs applies to each address: two addresses that both
    // time out take up to twice that.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      message = sysText(errno);
      allRefused = false;
      continue;
    }
    int c = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    int e = c == 0 ? 0 : errno;
    if (e == EINPROGRESS) {
      std::string perr;
      NetStatus w = pollOne(fd, POLLOUT, wakeFd_, timeoutMs, perr);
      // An interrupt stops the loop, and no further addresses are tried.
      if (w == NetStatus::Interrupted) {
        ::close(fd);
        message = "interrupted";
        result = ConnectError::Interrupted;
        allRefused = false;
        break;
      }
      // A timeout moves on to the next address. Timeout is reported only if no later address fails
      // in another way.
      if (w == NetStatus::Timeout) {
        ::close(fd);
        message = "connection timed out";
        result = ConnectError::Timeout;
        allRefused = false;
        continue;
      }
      if (w == NetStatus::Error) {
        e = EIO;
        message = perr;
      } else {
        // After POLLOUT, SO_ERROR holds the connect's outcome, which is 0 on success.
        socklen_t len = sizeof e;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
      }
    }
    if (e == 0) {
      fd_ = fd;
      int one = 1;
      // TCP_NODELAY sends small writes at once instead of holding them back to be merged.
      setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      freeaddrinfo(res);
      return ConnectError::None;
    }
    ::close(fd);
    message = sysText(e);
    if (e != ECONNREFUSED) allRefused = false;
    result = ConnectError::Other;
  }
  freeaddrinfo(res);
  // Interrupted takes precedence over everything. Then a list made only of refusals gives Refused.
  // Otherwise the last address's failure decides between Timeout and Other.
  if (result == ConnectError::Interrupted) return result;
  if (allRefused) return ConnectError::Refused;
  return result == ConnectError::Timeout ? ConnectError::Timeout : ConnectError::Other;
}

NetStatus TcpStream::waitFor(short events, int timeoutMs) {
  // Without a socket the result is Closed. A poll failure's text goes into lastError_.
  if (fd_ < 0) return NetStatus::Closed;
  return pollOne(fd_, events, wakeFd_, timeoutMs, lastError_);
}

// Each wait is derived from one absolute deadline, so repeated handshake or read steps share it.
// WantWrite waits for POLLOUT; every other step waits for POLLIN.
NetStatus TcpStream::tlsWait(int step, int64_t deadlineMs) {
  int64_t left = deadlineMs - steadyMs();
  if (left < 0) left = 0;
  short events = step == int(detail::TlsSession::Step::WantWrite) ? POLLOUT : POLLIN;
  return waitFor(events, int(std::min<int64_t>(left, INT32_MAX)));
}

NetStatus TcpStream::startTls(const std::string& serverName, int timeoutMs) {
  using Step = detail::TlsSession::Step;
  if (fd_ < 0) return NetStatus::Closed;
  if (tls_) {
    lastError_ = "TLS is already active";
    return NetStatus::Error;
  }
  // The session works on the stream's own descriptor. tlsUp_ becomes true only after the handshake
  // ends with Done, and shutdownWrite sends close_notify only then.
  tls_ = detail::TlsSession::create(fd_, serverName, lastError_);
  if (!tls_) return NetStatus::Error;
  const int64_t deadline = steadyMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    Step st = tls_->handshake(lastError_);
    if (st == Step::Done) break;
    if (st == Step::Failed) return NetStatus::Error;
    NetStatus w = tlsWait(int(st), deadline);
    if (w == NetStatus::Timeout) lastError_ = "no TLS handshake within " + std::to_string(timeoutMs) + " ms";
    // A timeout is given its own message. Timeout, Interrupted and Error from the wait are
    // returned as they are.
    if (w != NetStatus::Ok) return w;
  }
  tlsUp_ = true;
  return NetStatus::Ok;
}

NetStatus TcpStream::readInto(char* buf, size_t cap, int timeoutMs, size_t& got) {
  got = 0;
  if (fd_ < 0) return NetStatus::Closed;
  if (tls_) {
    // Bytes OpenSSL already holds are given without a wait.
    using Step = detail::TlsSession::Step;
    // One deadline covers every retry, so however often the session wants to read or write, the
    // call ends within about timeoutMs.
    const int64_t deadline = steadyMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      Step st = tls_->read(buf, cap, got, lastError_);
      if (st == Step::Done) return NetStatus::Ok;
      if (st == Step::Closed) return NetStatus::Closed;
      if (st == Step::Failed) return NetStatus::Error;
      NetStatus w = tlsWait(int(st), deadline);
      if (w != NetStatus::Ok) return w;
    }
  }
  // The plain path waits once and then calls recv. A hang-up or socket error also ends the wait,
  // and recv then reports it as Closed or Error. EAGAIN after a wakeup counts as Timeout.
  NetStatus w = waitFor(POLLIN, timeoutMs);
  if (w != NetStatus::Ok) return w;
  for (;;) {
    ssize_t n = ::recv(fd_, buf, cap, 0);
    if (n > 0) {
      got = size_t(n);
      return NetStatus::Ok;
    }
    if (n == 0) return NetStatus::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return NetStatus::Timeout;
    lastError_ = sysText(errno);
    return NetStatus::Error;
  }
}

// Appends at most maxBytes to out and keeps what out already held. On every return out is cut back
// so that it holds only the bytes actually read.
NetStatus TcpStream::readSome(std::string& out, size_t maxBytes, int timeoutMs) {
  if (fd_ < 0) return NetStatus::Closed;
  if (tls_) {
    size_t old = out.size(), got = 0;
    out.resize(old + maxBytes);
    NetStatus st = readInto(out.data() + old, maxBytes, timeoutMs, got);
    out.resize(old + got);
    return st;
  }
  NetStatus w = waitFor(POLLIN, timeoutMs);
  if (w != NetStatus::Ok) return w;
  size_t old = out.size();
  out.resize(old + maxBytes);
  for (;;) {
    ssize_t n = ::recv(fd_, out.data() + old, maxBytes, 0);
    if (n > 0) {
      out.resize(old + size_t(n));
      return NetStatus::Ok;
    }
    out.resize(old);
    if (n == 0) return NetStatus::Closed;
    if (errno == EINTR) {
      // The room is restored after EINTR because the failed recv cut out back to its old size.
      out.resize(old + maxBytes);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return NetStatus::Timeout;
    lastError_ = sysText(errno);
    return NetStatus::Error;
  }
}

// timeoutMs limits each wait without progress, not the whole call. With 10000 ms, a peer that
// takes some bytes every 5 s never times out, however long the data.
NetStatus TcpStream::writeAll(std::string_view data, int timeoutMs) {
  if (fd_ < 0) return NetStatus::Closed;
  size_t done = 0;
  if (tls_) {
    using Step = detail::TlsSession::Step;
    while (done < data.size()) {
      size_t n = 0;
      Step st = tls_->write(data.data() + done, data.size() - done, n, lastError_);
      if (st == Step::Done) {
        done += n;
        continue;
      }
      // A peer that ends the session during a write is reported as Error, not Closed.
      if (st == Step::Closed) {
        lastError_ = "the peer ended the TLS session";
        return NetStatus::Error;
      }
      if (st == Step::Failed) return NetStatus::Error;
      // As in plain text: at most timeoutMs without progress.
      NetStatus w = tlsWait(int(st), steadyMs() + (timeoutMs < 0 ? 0 : timeoutMs));
      if (w == NetStatus::Timeout) lastError_ = "the peer took nothing for " + std::to_string(timeoutMs) + " ms";
      if (w != NetStatus::Ok) return w;
    }
    return NetStatus::Ok;
  }
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE here instead of SIGPIPE. MSG_DONTWAIT keeps send
    // from blocking even on a descriptor without O_NONBLOCK.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      done += size_t(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The peer's window is full: wait for room, at most timeoutMs without
      // a single byte taken.
      NetStatus w = waitFor(POLLOUT, timeoutMs);
      if (w == NetStatus::Timeout) lastError_ = "the peer took nothing for " + std::to_string(timeoutMs) + " ms";
      if (w != NetStatus::Ok) return w;
      continue;
    }
    lastError_ = sysText(errno);
    return NetStatus::Error;
  }
  return NetStatus::Ok;
}

void TcpStream::shutdownWrite() {
  if (fd_ < 0) return;
  // close_notify is sent only after a finished handshake. SHUT_WR then sends FIN, and reading
  // stays possible.
  if (tls_ && tlsUp_) tls_->closeNotify();
  ::shutdown(fd_, SHUT_WR);
}

// The stream's current wait, or its next one, returns Interrupted once.
void TcpStream::wake() { signalWake(wakeFd_); }

// The TLS session is reset before the descriptor is closed. The wake descriptor stays open for the
// destructor.
void TcpStream::close() {
  tls_.reset();
  tlsUp_ = false;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// The result is -1 when the stream is closed or the socket is not IPv4 or IPv6.
int TcpStream::localPort() const {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return -1;
}

std::string TcpStream::peerAddress() const {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return addrText(ss);
}

std::string TcpStream::localAddress() const {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return addrText(ss);
}

// Gives the owner of the peer's socket as found in the kernel's tables. Only a peer on this
// machine has an entry there, so a remote peer gives -1, as does a failed lookup.
long long TcpStream::peerUserId() const {
  sockaddr_storage peer, own;
  socklen_t plen = sizeof peer, olen = sizeof own;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &plen) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &olen) != 0)
    return -1;
  auto p = endpointOf(peer);
  auto o = endpointOf(own);
  if (!p || !o) return -1;
  // The peer's socket sees the connection from its side: its local end is
  // our peer, its remote end is us. An IPv4 peer may hold an IPv6 socket
  // (an IPv4-mapped address), so both tables are searched.
  long long uid = tableOwner("/proc/net/tcp", *p, *o);
  // tcp6 is searched only when the IPv4 table gave no owner or could not be read.
  if (uid < 0) uid = tableOwner("/proc/net/tcp6", *p, *o);
  return uid;
}

// -------------------------------------------------------------- TcpListener

TcpListener::~TcpListener() {
  // As in TcpStream, the wake descriptor outlives close().
  close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

namespace {

// The loopback addresses and the wildcards that stand in their way, in the
// form of the kernel's tables (IPv4 as IPv4-mapped IPv6).
bool blocksLoopback(const TcpEnd& e, bool v6) {
  static const std::array<unsigned char, 16> any{};
  std::array<unsigned char, 16> loop6{};
  loop6[15] = 1;
  std::array<unsigned char, 16> v4any{}, v4loop{};
  v4any[10] = v4any[11] = 0xff;
  v4loop = v4any;
  v4loop[12] = 127;
  v4loop[15] = 1;
  if (e.addr == any) return true;  // [::], which may take IPv4 too
  return v6 ? e.addr == loop6 : (e.addr == v4any || e.addr == v4loop);
}

// socketProcess: a process that holds the socket with this inode, where
// this process may look at its descriptors.
std::string socketProcess(long long inode) {
  // Every numeric /proc entry's fd links are searched for "socket:[inode]". Processes whose fd
  // folder cannot be listed are skipped, so "" can also mean the holder could not be looked at. A
  // match reads like process 42 "name".
  if (inode <= 0) return "";
  auto pids = listDirectory("/proc");
  if (!pids) return "";
  std::string want = "socket:[" + std::to_string(inode) + "]";
  for (const auto& pid : *pids) {
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string dir = "/proc/" + pid + "/fd";
    auto fds = listDirectory(dir);
    if (!fds) continue;
    for (const auto& fd : *fds) {
      char buf[64];
      // readlink does not add a terminator, so the view is built from n.
      ssize_t n = ::readlink((dir + "/" + fd).c_str(), buf, sizeof buf - 1);
      if (n <= 0 || std::string_view(buf, size_t(n)) != want) continue;
      std::string comm = readFile("/proc/" + pid + "/comm").value_or("?");
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      return "process " + pid + " \"" + comm + "\"";
    }
  }
  return "";
}

}  // namespace

// A colon in the address selects the IPv6 rules. The first blocking listener found, in tcp and
// then tcp6, is named, as in "user id 1000, process 42 \"x\"". The result is "" when none is
// found.
std::string loopbackHolder(const std::string& address, int port) {
  bool v6 = address.find(':') != std::string::npos;
  std::string who;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = readFile(table);
    if (!text) continue;
    for (const auto& l : tcpTableListeners(*text, unsigned(port))) {
      if (!blocksLoopback(l.local, v6)) continue;
      who = "user id " + (l.uid < 0 ? std::string("?") : std::to_string(l.uid));
      std::string proc = socketProcess(l.inode);
      if (!proc.empty()) who += ", " + proc;
      return who;
    }
  }
  return who;
}

// Both addresses are bound to the same port. The ::1 socket is IPV6_V6ONLY so that it takes no
// IPv4 connections.
std::unique_ptr<TcpListener> TcpListener::listenLoopback(int port, int backlog, std::string& err) {
  if (port < 0 || port > 65535) {
    err = "port " + std::to_string(port) + " out of range";
    return nullptr;
  }
  // bindOne: the descriptor, or -1 with errno's value in e.
  auto bindOne = [&](int family, int p, int& e) -> int {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      e = errno;
      return -1;
    }
    int one = 1;
    // SO_REUSEADDR lets a restarted program bind while connections it left on the port are still
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss;
    std::memset(&ss, 0, sizeof ss);
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(uint16_t(p));
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(uint16_t(p));
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, backlog) != 0) {
      e = errno;
      ::close(fd);
      return -1;
    }
    return fd;
  };
  auto failure = [&](const char* shown, const char* address, int p, int e) {
    err = std::string(shown) + ":" + std::to_string(p);
    std::string who = e == EADDRINUSE ? loopbackHolder(address, p) : std::string();
    if (e == EADDRINUSE)
      err += " is held by " + (who.empty() ? std::string("another program") : who);
    else
      err += ": " + sysText(e);
  };
  // With port 0 the port the system picks for 127.0.0.1 may be taken on
  // ::1: a few picks are tried.
  for (int attempt = 0; attempt < (port == 0 ? 20 : 1); ++attempt) {
    int e = 0;
    int fd4 = bindOne(AF_INET, port, e);
    if (fd4 < 0) {
      failure("127.0.0.1", "127.0.0.1", port, e);
      return nullptr;
    }
    sockaddr_in a;
    socklen_t len = sizeof a;
    // The port read back equals port when one was given, and is the system's pick for 0.
    getsockname(fd4, reinterpret_cast<sockaddr*>(&a), &len);
    int bound = ntohs(a.sin_port);
    int e6 = 0;
    int fd6 = bindOne(AF_INET6, bound, e6);
    if (fd6 < 0 && e6 != EADDRNOTAVAIL && e6 != EAFNOSUPPORT) {
      ::close(fd4);
      // fd4 is already closed, so the picked port is given back before the next pick.
      if (port == 0 && e6 == EADDRINUSE) continue;
      failure("[::1]", "::1", bound, e6);
      return nullptr;
    }
    std::unique_ptr<TcpListener> l(new TcpListener());
    l->wakeFd_ = makeWakeFd();
    l->port_ = bound;
    l->fds_.push_back(fd4);
    l->addrs_.push_back("127.0.0.1");
    // A machine without IPv6 has no ::1 that another program could hold.
    if (fd6 >= 0) {
      l->fds_.push_back(fd6);
      l->addrs_.push_back("::1");
    }
    return l;
  }
  err = "no port free on both loopback addresses";
  return nullptr;
}

// Each descriptor must be a listening TCP stream socket on IPv4 or IPv6, and all must share one
// port. The originals stay the caller's: the listener keeps copies numbered 3 or above with
// close-on-exec. An empty list fails.
std::unique_ptr<TcpListener> TcpListener::adopt(const std::vector<int>& fds, std::string& err) {
  std::unique_ptr<TcpListener> l(new TcpListener());
  l->port_ = -1;
  for (int fd : fds) {
    int listening = 0, type = 0;
    socklen_t n = sizeof listening, tn = sizeof type;
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) != 0 || !listening ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tn) != 0 || type != SOCK_STREAM ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
        (ss.ss_family != AF_INET && ss.ss_family != AF_INET6)) {
      err = "descriptor " + std::to_string(fd) + " is not a listening TCP socket";
      return nullptr;
    }
    auto e = endpointOf(ss);
    // e is set here, since the family was checked above. port_ stays -1 until the first socket
    // sets it.
    if (l->port_ >= 0 && int(e->port) != l->port_) {
      err = "the inherited sockets differ in port";
      return nullptr;
    }
    l->port_ = int(e->port);
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
      err = sysText(errno);
      return nullptr;
    }
    int fl = ::fcntl(copy, F_GETFL);
    // File status flags belong to the open file that the copy shares, so the caller's descriptor
    // becomes non-blocking as well.
    if (fl >= 0) ::fcntl(copy, F_SETFL, fl | O_NONBLOCK);
    l->fds_.push_back(copy);
    std::string text = addrText(ss);
    // "127.0.0.1:1110" or "[::1]:1110": the address alone.
    size_t colon = text.rfind(':');
    text = text.substr(0, colon);
    if (!text.empty() && text.front() == '[') text = text.substr(1, text.size() - 2);
    l->addrs_.push_back(text);
  }
  if (l->fds_.empty()) {
    err = "no inherited socket";
    return nullptr;
  }
  l->wakeFd_ = makeWakeFd();
  return l;
}

std::unique_ptr<TcpListener> TcpListener::adoptLoopback(const std::vector<int>& fds, int port, std::string& err) {
  if (fds.empty() || fds.size() > 2) {
    err = std::to_string(fds.size()) + " sockets where one for 127.0.0.1 and one for ::1 were expected";
    return nullptr;
  }
  bool v4 = false, v6 = false;
  for (int fd : fds) {
    int protocol = 0;
    socklen_t pn = sizeof protocol;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &pn) != 0 || protocol != IPPROTO_TCP ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      err = "descriptor " + std::to_string(fd) + " is not a TCP socket";
      return nullptr;
    }
    bool isV4 = ss.ss_family == AF_INET &&
                reinterpret_cast<const sockaddr_in&>(ss).sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    bool isV6 = ss.ss_family == AF_INET6 &&
                IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr);
    auto e = endpointOf(ss);
    if ((!isV4 && !isV6) || (isV4 && v4) || (isV6 && v6) || !e || int(e->port) != port) {
      err = "a socket on " + addrText(ss) + " where 127.0.0.1:" + std::to_string(port) + " and [::1]:" +
            std::to_string(port) + " were expected";
      return nullptr;
    }
    v4 = v4 || isV4;
    v6 = v6 || isV6;
  }
  return adopt(fds, err);
}

// The address must be a dotted IPv4 text. With port 0 the system picks the port, which is read
// back into port_.
std::unique_ptr<TcpListener> TcpListener::listenOn(const std::string& ipv4, int port, int backlog, std::string& err) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (port < 0 || port > 65535 || inet_pton(AF_INET, ipv4.c_str(), &a.sin_addr) != 1) {
    err = "bad address " + ipv4 + ":" + std::to_string(port);
    return nullptr;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = sysText(errno);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    err = sysText(errno);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<TcpListener> l(new TcpListener());
  l->wakeFd_ = makeWakeFd();
  l->fds_.push_back(fd);
  l->addrs_.push_back(ipv4);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  l->port_ = ntohs(a.sin_port);
  return l;
}

// All listeners are polled with the wake descriptor last, and the first connection accepted is
// returned. EAGAIN, EINTR and ECONNABORTED (a client gone before accept) move on to the next ready
// socket and then poll again within the same deadline.
AcceptResult TcpListener::acceptFor(int timeoutMs) {
  AcceptResult r;
  if (fds_.empty()) {
    r.status = NetStatus::Closed;
    return r;
  }
  int64_t end = steadyMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    std::vector<pollfd> p;
    for (int fd : fds_) p.push_back({fd, POLLIN, 0});
    p.push_back({wakeFd_, POLLIN, 0});
    int64_t left = end - steadyMs();
    if (left < 0) left = 0;
    int n = ::poll(p.data(), p.size(), int(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      r.status = NetStatus::Error;
      r.message = sysText(errno);
      return r;
    }
    // The wake is checked before the timeout, so a pending wake is reported even when connections
    // are waiting.
    if (p.back().revents & POLLIN) {
      drainWake(wakeFd_);
      r.status = NetStatus::Interrupted;
      return r;
    }
    if (n == 0) {
      r.status = NetStatus::Timeout;
      return r;
    }
    for (size_t i = 0; i + 1 < p.size(); ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      int c = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) {
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        r.status = NetStatus::Ok;
        // The accepted descriptor is already non-blocking, so the TcpStream constructor leaves its
        // flags as they are.
        r.stream.reset(new TcpStream(c));
        return r;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      r.status = NetStatus::Error;
      r.message = sysText(errno);
      return r;
    }
  }
}

void TcpListener::wake() { signalWake(wakeFd_); }

// The wake descriptor stays open, so wake() keeps working after close.
void TcpListener::close() {
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

// --------------------------------------------------------------- LineBuffer

void LineBuffer::feed(std::string_view bytes) {
  // Once every byte is consumed the buffer is reset. When the consumed part exceeds 64 KiB and is
  // more than half the buffer, it is erased: pos_ 70000 in 100000 bytes moves the remaining 30000
  // to the front. Bytes are not moved on every feed. scanned_ counts from pos_, so it survives the
  // erase.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
    scanned_ = 0;
  } else if (pos_ > 65536 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

bool LineBuffer::next(std::string& line, LineEnds ends) {
  // dropLf_ means the last line ended with a CR that was the buffer's final byte. An LF arriving
  // next belongs to that CR and is skipped, but only once bytes are present to look at.
  if (dropLf_ && pos_ < buf_.size()) {
    if (buf_[pos_] == '\n') ++pos_;
    dropLf_ = false;
  }
  // scanned_ counts bytes after pos_ already searched without finding an end, so they are not
  // scanned again. Going from Lf to Any must rescan, because a CR now ends a line. Going from Any
  // to Lf keeps the count, since bytes without CR or LF hold no LF either.
  if (ends != scannedFor_) {
    // Bytes scanned for LF alone may hold a CR that ends a line now.
    if (ends == LineEnds::Any) scanned_ = 0;
    scannedFor_ = ends;
  }
  size_t end = pos_ + scanned_;
  const char* p = buf_.data();
  const size_t n = buf_.size();
  if (ends == LineEnds::Lf) {
    while (end < n && p[end] != '\n') ++end;
    if (end == n) {
      scanned_ = n - pos_;
      return false;
    }
    size_t len = end - pos_;
    // With Lf ends a CR right before the LF is dropped: "abc\r\n" gives "abc". A lone CR stays in
    // the line.
    if (len > 0 && p[end - 1] == '\r') --len;
    line.assign(buf_, pos_, len);
    pos_ = end + 1;
    scanned_ = 0;
    return true;
  }
  while (end < n && p[end] != '\n' && p[end] != '\r') ++end;
  if (end == n) {
    scanned_ = n - pos_;
    return false;
  }
  line.assign(buf_, pos_, end - pos_);
  // With Any ends, CR, LF and CRLF each end one line: "a\r\nb\n" gives "a" and then "b", while
  // "a\n\rb\n" gives "a", "" and "b".
  if (buf_[end] == '\r') {
    if (end + 1 < buf_.size()) {
      pos_ = buf_[end + 1] == '\n' ? end + 2 : end + 1;
    } else {
      // The CR was the last byte held, and its LF may arrive with the next feed.
      pos_ = end + 1;
      dropLf_ = true;
    }
  } else {
    pos_ = end + 1;
  }
  scanned_ = 0;
  return true;
}

// --------------------------------------------------------------- LineReader

LineResult LineReader::readLine(int timeoutMs, LineEnds ends) {
  // Lines already buffered are given first. More bytes are read only when none is complete, and
  // all reads share one deadline.
  LineResult r;
  int64_t end = steadyMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (buf_.next(r.line, ends)) {
      // An over-long line has already been consumed from the buffer, so the next call carries on
      // after it.
      if (r.line.size() > maxLine_) {
        r.status = NetStatus::Error;
        r.error = "line longer than " + std::to_string(maxLine_) + " bytes";
        r.line.clear();
        return r;
      }
      r.status = NetStatus::Ok;
      return r;
    }
    if (eof_) {
      // The peer ended its stream: a last line without line end still counts.
      if (buf_.pending() > 0) {
        buf_.feed("\n");
        buf_.next(r.line, ends);
        r.status = NetStatus::Ok;
        return r;
      }
      r.status = NetStatus::Closed;
      return r;
    }
    // With LF ends the bytes held may also hold the CR of the line end.
    if (buf_.pending() > maxLine_ + (ends == LineEnds::Lf ? 1 : 0)) {
      r.status = NetStatus::Error;
      r.error = "line longer than " + std::to_string(maxLine_) + " bytes";
      return r;
    }
    int64_t left = end - steadyMs();
    if (left < 0) left = 0;
    // A 64 KiB chunk is allocated on the first read and reused afterwards.
    if (chunk_.empty()) chunk_.resize(65536);
    size_t got = 0;
    NetStatus s = s_.readInto(chunk_.data(), chunk_.size(), int(left), got);
    if (s == NetStatus::Ok) {
      buf_.feed(std::string_view(chunk_.data(), got));
      continue;
    }
    if (s == NetStatus::Closed) {
      // eof_ stays set, so later calls give the remaining lines and then Closed without reading
      // again.
      eof_ = true;
      continue;
    }
    r.status = s;
    // After Timeout or Interrupted the buffered bytes are kept, so a later call resumes the same
    // line.
    if (s == NetStatus::Error) r.error = s_.lastError();
    return r;
  }
}

}  // namespace platform
