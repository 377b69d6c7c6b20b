// Socket.h - TCP connections with time-outs and a wake-up, for line protocols.
//
// Every blocking call waits in poll() with a time limit and also watches a
// wake-up descriptor of the socket object: wake() (safe from any thread)
// makes the current or next wait return Interrupted at once. Engine code
// registers wake() as a waker of its thread's interrupt for as long as it
// blocks. Every stream is non-blocking (accepted, connected or adopted), so
// no call ever waits in the system: a write to a peer that stops reading
// ends with Timeout once the peer has taken nothing for the write's time
// limit, and wake() ends it at once. All descriptors are close-on-exec;
// SIGPIPE never fires (MSG_NOSIGNAL).
//
//   std::string err;
//   auto lst = platform::TcpListener::listenLoopback(1110, 50, err);
//   auto acc = lst->acceptFor(750);
//   if (acc.status == platform::NetStatus::Ok) {
//     platform::LineReader in(*acc.stream);
//     auto r = in.readLine(20000);
//   }
//   auto c = platform::TcpStream::connect("127.0.0.2", 110, 20000);
//   // ... STARTTLS or STLS said, the server agreed:
//   if (c.stream->startTls("127.0.0.2", 20000) != platform::NetStatus::Ok)
//     log(c.stream->lastError());   // "certificate refused: ..."
#ifndef PLATFORM_SOCKET_H
#define PLATFORM_SOCKET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// NetStatus: how a wait on a socket ended.
enum class NetStatus {
  Ok,           // data, a connection or a line arrived
  Timeout,      // the time limit passed
  Closed,       // the peer ended its stream (or the object was closed)
  Interrupted,  // wake() was called (the wake-up is used up)
  Error,        // the system reported a failure; see the error text
};

const char* toString(NetStatus s);

// currentUserId: the effective user id of this process.
long long currentUserId();

// TcpEnd: one end of a TCP connection. An IPv4 address is held in its
// IPv4-mapped IPv6 form (::ffff:a.b.c.d), so that IPv4 and IPv6 ends compare alike.
struct TcpEnd {
  std::array<unsigned char, 16> addr{};
  unsigned port = 0;
  bool operator==(const TcpEnd&) const = default;
};

// tcpTableOwner reads the text of a kernel TCP table (the form of
// /proc/net/tcp and /proc/net/tcp6: a line naming the columns, then one
// line per socket) and gives the uid of the entry with these local and
// remote ends, an entry in TIME_WAIT left out; -1 when there is none or its
// uid is not a number. Malformed lines are passed over.
long long tcpTableOwner(std::string_view table, const TcpEnd& local, const TcpEnd& remote);

// TableListener: a listening socket of a kernel TCP table.
struct TableListener {
  TcpEnd local;
  long long uid = -1;    // -1 when not a number
  long long inode = -1;  // the socket's inode, -1 when missing
};
// tcpTableListeners lists the listening entries (state 0A) of a kernel TCP
// table whose local port is port.
std::vector<TableListener> tcpTableListeners(std::string_view table, unsigned port);
// loopbackHolder says who listens on port in the way of a listener on the
// loopback address ("127.0.0.1" or "::1"): that address itself or a
// wildcard address, e.g. "user id 65534, process 4321 \"python3\"" (the
// process only where this process may see it); "" when the tables show
// nobody.
std::string loopbackHolder(const std::string& address, int port);

// ConnectError: why connect() failed.
enum class ConnectError { None, HostNotFound, Refused, Timeout, Interrupted, Other };

class TcpStream;
namespace detail {
class TlsSession;
}

struct ConnectResult {
  std::unique_ptr<TcpStream> stream;  // set when error == None
  ConnectError error = ConnectError::None;
  std::string message;  // system text of the failure
};

class TcpStream {
 public:
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // unconnected makes a stream object whose wake() already works, so that
  // a waker can be registered before connectTo blocks.
  static std::unique_ptr<TcpStream> unconnected();
  // connectTo resolves host (names and numeric IPv4/IPv6 addresses) and
  // connects to the first address that accepts, each attempt bounded by
  // timeoutMs. An empty host is HostNotFound; Refused means every address
  // refused. message gets the system text.
  ConnectError connectTo(const std::string& host, int port, int timeoutMs, std::string& message);
  // connect is unconnected() + connectTo() in one call.
  static ConnectResult connect(const std::string& host, int port, int timeoutMs);

  // readSome waits up to timeoutMs for bytes and appends what is there (at
  // most maxBytes) to out. Ok with at least one byte, Closed at end of
  // stream, Timeout, Interrupted or Error.
  NetStatus readSome(std::string& out, size_t maxBytes, int timeoutMs);
  // readInto is readSome into a caller's buffer; got is the byte count.
  NetStatus readInto(char* buf, size_t cap, int timeoutMs, size_t& got);
  // writeAll sends every byte. Timeout when the peer takes no byte for
  // timeoutMs (it stopped reading; the stream is then out of step and
  // should be closed), Interrupted by wake(), Error when the peer has gone.
  NetStatus writeAll(std::string_view data, int timeoutMs);
  // shutdownWrite ends our direction of the stream (the peer sees end of
  // stream; under TLS after telling the peer that the session ends).
  void shutdownWrite();
  // startTls makes this connection a TLS client connection: the handshake,
  // bounded by timeoutMs, with the server's certificate checked against the
  // system's authorities (OpenSSL's default paths, so SSL_CERT_FILE and
  // SSL_CERT_DIR are honoured) and against serverName (a host name, or an
  // address that the certificate must name). From then on every read and
  // write goes through TLS. Ok, or Error with lastError() naming the fault
  // (a refused certificate reads "certificate refused: " and OpenSSL's name
  // for the fault), Timeout, Interrupted or Closed; after a failure the
  // stream must be closed. Call it when the peer has nothing more in flight
  // in plain text (right after its answer to STARTTLS or STLS).
  NetStatus startTls(const std::string& serverName, int timeoutMs);
  // tlsActive: startTls has succeeded on this connection.
  bool tlsActive() const { return tlsUp_; }
  // wake makes the current or next wait of this stream return Interrupted.
  void wake();
  // close closes the socket; later calls fail with Closed. Not thread-safe
  // against a concurrent wait: use wake() for that.
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // lastError is the system text of the last Error result.
  const std::string& lastError() const { return lastError_; }
  // localPort and peerAddress, for logs and tests ("127.0.0.1:5000").
  int localPort() const;
  std::string peerAddress() const;
  std::string localAddress() const;
  // peerUserId: the user id that owns the other end of this connection when
  // that end is a socket of this machine. It is looked up in the kernel's
  // TCP tables (/proc/net/tcp and /proc/net/tcp6): the entry whose local
  // end is our peer's address and port and whose remote end is ours. -1
  // when no such entry exists (a peer on another machine, a peer already
  // gone) or the tables cannot be read.
  long long peerUserId() const;

 private:
  friend class TcpListener;
  explicit TcpStream(int fd);
  // waitFor polls for events; Ok, Timeout, Interrupted or Error.
  NetStatus waitFor(short events, int timeoutMs);

  // tlsWait waits for what the TLS session asked for; Ok or the failure.
  NetStatus tlsWait(int step, int64_t deadlineMs);

  int fd_ = -1;
  int wakeFd_ = -1;
  std::string lastError_;
  std::unique_ptr<detail::TlsSession> tls_;
  bool tlsUp_ = false;
};

struct AcceptResult {
  NetStatus status = NetStatus::Error;
  std::unique_ptr<TcpStream> stream;  // set when status == Ok
  std::string message;                // system text when status == Error
};

// TcpListener listens on one port of the loopback interface: on both
// 127.0.0.1 and ::1, or on neither (a program that connects to "localhost"
// may take either). ::1 is left out only where the machine has no IPv6
// (EADDRNOTAVAIL, EAFNOSUPPORT): an address that another program holds is
// never left out quietly. SO_REUSEADDR is set (never SO_REUSEPORT, so a port
// held by another listener still fails to bind).
class TcpListener {
 public:
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // listenLoopback opens the listener; null with err set when either
  // address cannot be bound: err then names the address and, when the
  // kernel's tables show one, who holds it ("[::1]:1110 is held by user id
  // 65534, process 4321 \"python3\""). Port 0 picks a port free on both
  // (see port()).
  static std::unique_ptr<TcpListener> listenLoopback(int port, int backlog, std::string& err);

  // adopt makes a listener over copies of listening TCP sockets that this
  // process was given (see Process.h, inherited listeners); the originals
  // stay open. Null with err set when one is not a listening TCP socket or
  // they differ in port.
  static std::unique_ptr<TcpListener> adopt(const std::vector<int>& fds, std::string& err);

  // adoptLoopback is adopt for sockets that came from another process: only
  // listening TCP sockets on 127.0.0.1 and ::1 (one each at most) at port
  // are taken; anything else is refused with err naming it.
  static std::unique_ptr<TcpListener> adoptLoopback(const std::vector<int>& fds, int port, std::string& err);

  // listenOn listens on one numeric IPv4 address (test servers that stand
  // for a remote host on another loopback address, such as 127.0.0.3).
  static std::unique_ptr<TcpListener> listenOn(const std::string& ipv4, int port, int backlog, std::string& err);

  // acceptFor waits up to timeoutMs for one connection.
  AcceptResult acceptFor(int timeoutMs);
  void wake();
  void close();
  bool isClosed() const { return fds_.empty(); }
  // port is the bound port number.
  int port() const { return port_; }
  // addresses lists the bound addresses ("127.0.0.1", "::1").
  const std::vector<std::string>& addresses() const { return addrs_; }
  // descriptors: the listening sockets, to hand to a program this process
  // starts; they stay this object's.
  const std::vector<int>& descriptors() const { return fds_; }

 private:
  TcpListener() = default;
  std::vector<int> fds_;
  std::vector<std::string> addrs_;
  int wakeFd_ = -1;
  int port_ = 0;
};

// LineEnds: where a line ends.
enum class LineEnds {
  Any,  // at LF, CR or CR LF (command lines, single-line replies)
  Lf,   // at LF or CR LF only: a CR elsewhere is a byte of the line (the
        // lines of a message, relayed as they came)
};

// LineBuffer splits bytes into lines, without any socket. With LineEnds::Any
// a line ends at LF, CR or CR LF, none of which is part of it; a CR that ends
// the bytes fed so far ends its line at once and an LF that then follows is
// dropped. With LineEnds::Lf a line ends at LF, and a CR right before that LF
// belongs to the line end; any other CR stays in the line. The two may be
// mixed from one line to the next.
class LineBuffer {
 public:
  // feed appends bytes.
  void feed(std::string_view bytes);
  // next takes the next complete line into line; false when none is complete.
  bool next(std::string& line, LineEnds ends = LineEnds::Any);
  // pending is the number of bytes held that belong to no complete line yet.
  size_t pending() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  size_t pos_ = 0;
  size_t scanned_ = 0;   // bytes after pos_ already known to hold no line end
  LineEnds scannedFor_ = LineEnds::Any;  // the line ends scanned_ counts for
  bool dropLf_ = false;  // the last line ended with a CR: drop one leading LF
};

struct LineResult {
  NetStatus status = NetStatus::Error;  // Ok: line is set
  std::string line;
  std::string error;  // text of an Error
};

// LineReader reads lines from a stream with a time limit per line. A line
// that arrives after its read timed out is kept for the next read.
class LineReader {
 public:
  explicit LineReader(TcpStream& s, size_t maxLine = 8 * 1024 * 1024) : s_(s), maxLine_(maxLine) {}
  // readLine: Ok with the line, Closed at end of stream (a last line
  // without line end is still given first), Timeout, Interrupted, or Error
  // (also for a line longer than maxLine). ends: see LineBuffer.
  LineResult readLine(int timeoutMs, LineEnds ends = LineEnds::Any);
  // buffered: bytes read but not yet given out.
  size_t buffered() const { return buf_.pending(); }

 private:
  TcpStream& s_;
  size_t maxLine_;
  LineBuffer buf_;
  std::vector<char> chunk_;
  bool eof_ = false;
};

}  // namespace platform

#endif  // PLATFORM_SOCKET_H
