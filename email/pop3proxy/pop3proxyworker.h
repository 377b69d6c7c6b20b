// pop3proxyworker.h - one session of the local POP3 proxy.
//
// A session serves one connection of the mail program. It greets at once,
// takes "USER name!server" to open its own connection to server:110, and
// from then on relays the dialogue line by line. Replies of several lines
// (RETR, TOP, LIST, UIDL, EUIDL without argument, XTND XLST) are collected
// whole before any of it is sent; a retrieved message goes through the
// session's RetrFilter. Every line read, from either side, has a time limit
// of 20 s, and so has every write: a mail program that takes nothing for
// 20 s (it stopped reading in the middle of a message) loses its session.
//
//   auto w = std::make_shared<pop3proxyworker>(std::move(client), std::move(filter), config);
//   w->start();
//   while (!w->waitEnded(rt::Millis(1000))) {}
//
// Before the login goes to the server, the session asks for the server's
// capabilities; when they name STLS the connection goes under TLS first (the
// certificate checked against the system's authorities and the server's
// name), and a failure ends the session with "-ERR" before anything of the
// login is sent. A server with which a login under TLS once succeeded
// (SessionOptions::tlsServers) gets no login in the clear: when it no longer
// offers STLS the session ends the same way. The mail program itself speaks
// plain POP3 to the proxy: its own CAPA is answered without STLS.
//
// Any local program can reach the proxy, a web browser included (a page can
// make it post a form holding POP3 commands): until a login has been
// accepted, a line that is plainly HTTP, or too many commands the proxy does
// not know, end the connection with one log line (ClientGate).
//
// A server reply that does not come within the limit, or cannot be read, is
// never answered by deleting anything: the mail program gets an "-ERR" line
// naming the failure, both connections close, and the message stays on the
// server (a late reply would otherwise pass for the reply to the next
// command). Stopping or interrupting the session ends its current read or
// write at once.
#ifndef EMAIL_POP3PROXY_POP3PROXYWORKER_H
#define EMAIL_POP3PROXY_POP3PROXYWORKER_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "email/QVConfig.h"
#include "email/pop3proxy/Pop3Relay.h"
#include "email/pop3proxy/RetrFilter.h"
#include "email/rt/ServiceThread.h"
#include "email/util/TlsServers.h"
#include "platform/Socket.h"

namespace email::pop3proxy {

// SessionOptions: fixed in the shipped program; tests shorten the time-out
// and point the session at a fake server's port.
struct SessionOptions {
  int upstreamPort = 110;
  int lineTimeoutMs = 20000;
  // ownPort: the listener's port; a login that would make the proxy connect
  // to itself is refused. -1: no check.
  int ownPort = -1;
  // maxLineBytes: a longer line is a read failure.
  size_t maxLineBytes = size_t(8) << 20;
  // tlsServers: the servers seen with TLS (the engine's is
  // util::TlsServers::shared()); null: none remembered.
  util::TlsServers* tlsServers = nullptr;
};

class pop3proxyworker : public rt::ServiceThread {
 public:
  static constexpr const char* kGreeting = "+OK Quelvane POP3 proxy 3.40 ready.";
  static constexpr const char* kStalled = "Malformed QV341";
  static constexpr const char* kLoginSeparator = "!";

  // config may be null (POP3.Pass then counts as off).
  pop3proxyworker(std::unique_ptr<platform::TcpStream> client, std::unique_ptr<RetrFilter> filter,
                  std::shared_ptr<QVConfig> config, SessionOptions opt = {});

  // close closes the client connection (errors ignored).
  void close();

 protected:
  void run() override;

 private:
  // The result of one line read, as a type: no text that a peer sends can
  // stand for a time-out or a failure.
  struct Read {
    enum Kind { Line, Eof, Stalled, Failed } kind;
    std::string line;
  };
  enum class Outcome { Continue, End };

  // readLine reads one line with the session's time limit (the session's
  // waker breaks the wait). The lines of a multi-line reply end at CR LF
  // (or LF) only, so that a bare CR inside a message reaches the mail
  // program as it came.
  Read readLine(platform::LineReader& in, platform::LineEnds ends = platform::LineEnds::Any);
  // send writes line + CR LF (an empty line writes nothing); false on failure.
  bool send(const std::string& line, platform::TcpStream& s);
  bool sendRaw(const std::string& text, platform::TcpStream& s);

  // admitted: the gate lets a command line before the login through;
  // otherwise the client has been told and the session is to end.
  bool admitted(const std::string& line);
  Outcome handle(const std::string& line, const std::vector<std::string>& words);
  Outcome openUpstream(const std::string& arg);
  // secureUpstream asks the server's capabilities (CAPA) and, when they
  // name STLS, starts TLS, the certificate checked against the system's
  // authorities and host. nullopt when the login may go on (under TLS, or
  // in the clear to a server that offers none and was never seen with TLS,
  // with a log line saying so); otherwise the "-ERR" line for the mail
  // program, nothing of the login having been sent.
  std::optional<std::string> secureUpstream(const std::string& host);
  void closeUpstream();
  // forward sends a mail-program line to the server; false on failure.
  bool forward(const std::string& line);
  Outcome relaySingle(const std::string& line);
  // relayReply reads one server line and sends it to the mail program.
  Outcome relayReply();
  Outcome readMultiline(const std::string& cmd);
  Outcome xmit(const std::string& line);
  void setCurrUser(const std::string& s) { user_ = s; }
  void setCurrHost(const std::string& s) { host_ = s; }
  void setCurrPass(const std::string& s) { password_ = s; }

  // setServerToWake names the server stream that an interrupt wakes.
  void setServerToWake(platform::TcpStream* s);

  std::mutex wakeMutex_;
  platform::TcpStream* serverToWake_ = nullptr;  // guarded by wakeMutex_
  std::unique_ptr<platform::TcpStream> client_;
  std::unique_ptr<platform::LineReader> clientIn_;
  std::unique_ptr<platform::TcpStream> server_;
  std::unique_ptr<platform::LineReader> serverIn_;
  std::unique_ptr<RetrFilter> filter_;
  std::shared_ptr<QVConfig> config_;
  SessionOptions opt_;

  int currMsgNum = -1;
  std::string user_, host_, password_;
  MsgSizes msgLen;
  bool connected_ = false;
  bool underTls_ = false;  // the server connection went under TLS
  bool loggedIn_ = false;  // a server accepted a PASS in this session
  ClientGate gate_;
  Read lastReply_{Read::Eof, {}};
};

}  // namespace email::pop3proxy

#endif  // EMAIL_POP3PROXY_POP3PROXYWORKER_H
