#include "platform/TlsSession.h"

#include "platform/TlsClientChecks.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::detail {

namespace {

// The socket BIO of OpenSSL writes with write(), which raises SIGPIPE on a
// peer that has gone; ours sends with MSG_NOSIGNAL and never blocks.
int sockFd(BIO* b) { return int(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int bioWrite(BIO* b, const char* data, int n) {
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t r = ::send(sockFd(b), data, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return int(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return -1;
  }
}

int bioRead(BIO* b, char* buf, int n) {
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t r = ::recv(sockFd(b), buf, size_t(n), MSG_DONTWAIT);
    if (r >= 0) return int(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return -1;
  }
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* socketMethod() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quelvane socket");
    BIO_meth_set_write(bm, bioWrite);
    BIO_meth_set_read(bm, bioRead);
    BIO_meth_set_ctrl(bm, bioCtrl);
    BIO_meth_set_create(bm, bioCreate);
    return bm;
  }();
  return m;
}

}  // namespace

struct TlsSession::State {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~State() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

std::unique_ptr<TlsSession> TlsSession::create(int fd, const std::string& serverName, std::string& err) {
  ERR_clear_error();
  std::unique_ptr<TlsSession> t(new TlsSession());
  t->s_ = std::make_unique<State>();
  State& s = *t->s_;
  // A context of its own for each connection: the authorities are read as
  // the environment names them now.
  s.ctx = SSL_CTX_new(TLS_client_method());
  if (!s.ctx) {
    err = openSslErrorText();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(s.ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(s.ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The authorities, the verification and the name check, as for every
  // TLS client of the system; the session takes them from the context.
  if (!setTlsClientChecks(s.ctx, serverName, err)) return nullptr;
  s.ssl = SSL_new(s.ctx);
  BIO* bio = s.ssl ? BIO_new(socketMethod()) : nullptr;
  if (!bio) {
    err = openSslErrorText();
    return nullptr;
  }
  BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(fd)));
  SSL_set_bio(s.ssl, bio, bio);
  // A name (never an address) is sent as the server name.
  if (!isAddress(serverName) && !SSL_set_tlsext_host_name(s.ssl, serverName.c_str())) {
    err = "the server name cannot be checked: " + openSslErrorText();
    return nullptr;
  }
  SSL_set_connect_state(s.ssl);
  return t;
}

TlsSession::~TlsSession() = default;

TlsSession::Step TlsSession::stepOf(int ret, std::string& err) {
  int e = SSL_get_error(s_->ssl, ret);
  switch (e) {
    case SSL_ERROR_WANT_READ: return Step::WantRead;
    case SSL_ERROR_WANT_WRITE: return Step::WantWrite;
    case SSL_ERROR_ZERO_RETURN: return Step::Closed;
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() != 0) {
        err = openSslErrorText();
        return Step::Failed;
      }
      if (errno == 0 || ret == 0) return Step::Closed;
      err = std::strerror(errno);
      return Step::Failed;
    default: {
      long v = SSL_get_verify_result(s_->ssl);
      if (v != X509_V_OK) {
        ERR_clear_error();
        err = std::string("certificate refused: ") + X509_verify_cert_error_string(v);
        if ((v == X509_V_ERR_HOSTNAME_MISMATCH || v == X509_V_ERR_IP_ADDRESS_MISMATCH) && !leafNamesAltNames())
          err += " (the certificate names no subjectAltName)";
      } else {
        err = openSslErrorText();
      }
      return Step::Failed;
    }
  }
}

bool TlsSession::leafNamesAltNames() const {
  // The chain the server sent, its own certificate first (kept even when
  // the check refused it).
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(s_->ssl);
  X509* leaf = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  if (!leaf) return true;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  ERR_clear_error();
  if (!names) return false;
  GENERAL_NAMES_free(names);
  return true;
}

TlsSession::Step TlsSession::handshake(std::string& err) {
  ERR_clear_error();
  errno = 0;
  int r = SSL_do_handshake(s_->ssl);
  if (r == 1) return Step::Done;
  Step st = stepOf(r, err);
  // A handshake that the peer ends is a failure, not an ordinary end.
  if (st == Step::Closed) {
    err = "the server closed the connection during the TLS handshake";
    return Step::Failed;
  }
  return st;
}

TlsSession::Step TlsSession::read(char* buf, size_t cap, size_t& got, std::string& err) {
  got = 0;
  ERR_clear_error();
  errno = 0;
  int r = SSL_read(s_->ssl, buf, int(cap > INT32_MAX ? INT32_MAX : cap));
  if (r > 0) {
    got = size_t(r);
    return Step::Done;
  }
  return stepOf(r, err);
}

TlsSession::Step TlsSession::write(const char* data, size_t n, size_t& done, std::string& err) {
  done = 0;
  if (n == 0) return Step::Done;
  ERR_clear_error();
  errno = 0;
  int r = SSL_write(s_->ssl, data, int(n > INT32_MAX ? INT32_MAX : n));
  if (r > 0) {
    done = size_t(r);
    return Step::Done;
  }
  return stepOf(r, err);
}

void TlsSession::closeNotify() {
  ERR_clear_error();
  SSL_shutdown(s_->ssl);
  ERR_clear_error();
}

}  // namespace platform::detail
