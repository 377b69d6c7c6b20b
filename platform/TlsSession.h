// TlsSession.h - the TLS client side of one connection, for TcpStream.
//
// Internal to the socket layer: TcpStream::startTls makes one over its
// descriptor and from then on reads and writes through it. The session does
// no waiting of its own: every call returns at once and says what it waits
// for (bytes to read, room to write), and the stream waits in poll() with
// its deadline and wake-up. Bytes go through send() with MSG_NOSIGNAL, so a
// peer that has gone never raises SIGPIPE.
//
// The server's certificate is checked against the system's authorities
// (OpenSSL's default paths: SSL_CERT_FILE and SSL_CERT_DIR are honoured)
// and against the name the connection was made to: a host name, or an IPv4
// or IPv6 address, which must then be named in the certificate as an address;
// only the certificate's subjectAltName names count.
#ifndef PLATFORM_TLSSESSION_H
#define PLATFORM_TLSSESSION_H

#include <cstddef>
#include <memory>
#include <string>

namespace platform::detail {

class TlsSession {
 public:
  // Step: how one call ended.
  enum class Step {
    Done,       // the handshake is complete, or bytes were moved
    WantRead,   // call again once the socket is readable
    WantWrite,  // call again once the socket is writable
    Closed,     // the peer ended the stream
    Failed,     // see the error text
  };

  // create prepares a client session on a connected descriptor; null with
  // err set when OpenSSL cannot (no handshake is started yet).
  static std::unique_ptr<TlsSession> create(int fd, const std::string& serverName, std::string& err);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // handshake advances the handshake. A certificate the check refuses
  // fails with err "certificate refused: " + OpenSSL's name for the fault
  // ("unable to get local issuer certificate", "IP address mismatch" ...),
  // and " (the certificate names no subjectAltName)" after a name that does
  // not match a certificate without that extension (its subject's common
  // name never counts).
  Step handshake(std::string& err);
  // read takes up to cap bytes of plain text; got is their count.
  Step read(char* buf, size_t cap, size_t& got, std::string& err);
  // write hands over some of the bytes (done is how many were taken).
  Step write(const char* data, size_t n, size_t& done, std::string& err);
  // closeNotify tells the peer that we end the session (without waiting).
  void closeNotify();

 private:
  TlsSession() = default;
  Step stepOf(int ret, std::string& err);
  // leafNamesAltNames: the server's certificate has a subjectAltName (true
  // when there is none to look at).
  bool leafNamesAltNames() const;
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace platform::detail

#endif  // PLATFORM_TLSSESSION_H
