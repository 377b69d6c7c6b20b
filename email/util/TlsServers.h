// TlsServers.h - the mail servers with which a login under TLS succeeded.
//
// A server that has once taken a login under TLS is expected to offer TLS
// from then on. When it no longer does (its offer missing, as a machine on
// the network between the engine and the server can make it look), the
// login is not sent in the clear: the POP3 proxy and the IMAP client ask
// seen() before they would log in without TLS, and remember() after a login
// under TLS was accepted.
//
//   auto& tls = util::TlsServers::shared();
//   if (!offered && tls.seen(host, 110)) ... refuse, nothing of the login sent
//   ... the login under TLS succeeded ...
//   tls.remember(host, 110);
//
// The file "tls.servers" in the installation folder holds one server a line
// as keyOf writes it ("pop.example.com:110", "[::1]:143"), owner-only like
// every file of the installation, the server of the latest login last. It
// is bounded (kMaxEntries lines): each login moves its server to the end, so
// the bound drops the server used longest ago, never one logged into
// regularly, and says so in one log line. It is read anew at each seen(), so
// that a line removed by hand (a server that really dropped TLS) counts at
// once. When it cannot be written, one line says so and the memory of this
// run still holds.
#ifndef EMAIL_UTIL_TLSSERVERS_H
#define EMAIL_UTIL_TLSSERVERS_H

#include <cstddef>
#include <list>
#include <mutex>
#include <string>

namespace email::util {

class TlsServers {
 public:
  static constexpr const char* kFileName = "tls.servers";
  static constexpr size_t kMaxEntries = 1000;
  // kMaxHostBytes: the longest host name a resolver takes; a longer one is
  // never remembered.
  static constexpr size_t kMaxHostBytes = 253;

  // The one the POP3 proxy and the IMAP client share, over "tls.servers" in
  // the current folder (the installation).
  static TlsServers& shared();

  explicit TlsServers(std::string path);

  // keyOf: the line that stands for host and port (the host in lower case,
  // an IPv6 address in brackets); "" for a host that cannot name a server
  // (empty, too long, or holding a blank, a control byte or '%').
  static std::string keyOf(const std::string& host, int port);

  // seen: a login under TLS succeeded with host:port before.
  bool seen(const std::string& host, int port);
  // remember notes a login under TLS with host:port: the server becomes
  // the newest line. The file is rewritten (replaced whole) unless the
  // server is the newest already.
  void remember(const std::string& host, int port);
  size_t size();

 private:
  void loadLocked();
  void writeLocked();

  std::mutex m_;
  std::string path_;
  std::list<std::string> entries_;  // used longest ago first
  bool writeFailed_ = false;
  bool readFailSaid_ = false;
};

}  // namespace email::util

#endif  // EMAIL_UTIL_TLSSERVERS_H
