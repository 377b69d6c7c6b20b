// TcpStream::startTls against a TLS server of the test's own, with an
// authority and certificates made here, trusted through SSL_CERT_FILE.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/Socket.h"

namespace platform {
namespace {

// Owns a key and a certificate, and frees both together.
struct Cert {
  EVP_PKEY* key = nullptr;
  X509* x509 = nullptr;
  ~Cert() {
    X509_free(x509);
    EVP_PKEY_free(key);
  }
};

// makeCert makes a certificate for name, signed by issuer (self-signed
// without one); sans: its subjectAltName ("DNS:localhost,IP:127.0.0.1"),
// none when null.
std::unique_ptr<Cert> makeCert(const std::string& name, const Cert* issuer, const char* sans) {
  auto c = std::make_unique<Cert>();
  c->key = EVP_EC_gen("P-256");
  c->x509 = X509_new();
  X509_set_version(c->x509, 2);
  // A static counter gives each certificate made in the run its own serial number.
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(c->x509), serial++);
  // Valid from a minute before now until an hour after.
  X509_gmtime_adj(X509_getm_notBefore(c->x509), -60);
  X509_gmtime_adj(X509_getm_notAfter(c->x509), 3600);
  X509_set_pubkey(c->x509, c->key);
  X509_NAME* n = X509_get_subject_name(c->x509);
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(c->x509, issuer ? X509_get_subject_name(issuer->x509) : n);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Extensions are made with the issuer as the issuing certificate, or with the certificate itself
  // when it is self-signed.
  X509V3_set_ctx(&ctx, issuer ? issuer->x509 : c->x509, c->x509, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(c->x509, ext, -1);
    X509_EXTENSION_free(ext);
  };
  // A leaf gets CA:FALSE and, when given, its subjectAltName. An authority gets CA:TRUE and may
  // sign certificates. sans is ignored when there is no issuer.
  if (issuer) {
    add(NID_basic_constraints, "critical,CA:FALSE");
    if (sans) add(NID_subject_alt_name, sans);
  } else {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signed with the issuer's key, or with its own key when self-signed.
  X509_sign(c->x509, issuer ? issuer->key : c->key, EVP_sha256());
  return c;
}

// The certificate's PEM text, read from a memory BIO, for writing to a trust file.
std::string pemOf(const Cert& c) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, c.x509);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string out(data, size_t(n));
  BIO_free(b);
  return out;
}

// TlsServer accepts one connection on 127.0.0.1 and, with tls, answers its
// handshake with leaf and then echoes one line as "echo: " + line; without
// tls it accepts and says nothing.
class TlsServer {
 public:
  // Binds port 0 on loopback and reads the port the system chose back with getsockname. serve then
  // runs on its own thread.
  TlsServer(const Cert* leaf) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, leaf] { serve(leaf); });
  }
  ~TlsServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void serve(const Cert* leaf) {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    if (!leaf) {
      char buf[4096];
      // Without a certificate the server reads until the client goes away and never answers a
      // handshake.
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
      return;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, leaf->x509);
    SSL_CTX_use_PrivateKey(ctx, leaf->key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, c);
    if (SSL_accept(ssl) == 1) {
      std::string line;
      char ch;
      while (SSL_read(ssl, &ch, 1) == 1 && ch != '\n') line += ch;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string reply = "echo: " + line + "\r\n";
      SSL_write(ssl, reply.data(), int(reply.size()));
      // Sends close_notify, which the client's next read sees as the end of the stream.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class StartTls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("qv-tls-" + std::to_string(::getpid()));
    // nocerts stays empty and becomes SSL_CERT_DIR, so only the file named by trust supplies
    // authorities.
    std::filesystem::create_directories(dir_ / "nocerts");
    ca_ = makeCert("Quelvane test authority", nullptr, nullptr);
    other_ = makeCert("Another authority", nullptr, nullptr);
    leaf_ = makeCert("127.0.0.1", ca_.get(), "DNS:localhost,IP:127.0.0.1");
    std::ofstream(dir_ / "ca.pem") << pemOf(*ca_);
    std::ofstream(dir_ / "other.pem") << pemOf(*other_);
    ::setenv("SSL_CERT_DIR", (dir_ / "nocerts").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    std::filesystem::remove_all(dir_);
  }
  // Each new session reads the authorities from the environment, so a change between cases takes
  // effect on the next connection.
  void trust(const char* file) { ::setenv("SSL_CERT_FILE", (dir_ / file).c_str(), 1); }

  std::filesystem::path dir_;
  std::unique_ptr<Cert> ca_, other_, leaf_;
};

TEST_F(StartTls, ATrustedCertificateForTheNameCarriesTheLines) {
  trust("ca.pem");
  // Both the IP entry and the DNS entry of the subjectAltName match, while the connection always
  // goes to 127.0.0.1.
  for (const char* name : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(name);
    TlsServer server(leaf_.get());
    auto c = TcpStream::connect("127.0.0.1", server.port(), 5000);
    ASSERT_EQ(c.error, ConnectError::None) << c.message;
    ASSERT_EQ(c.stream->startTls(name, 5000), NetStatus::Ok) << c.stream->lastError();
    EXPECT_TRUE(c.stream->tlsActive());
    ASSERT_EQ(c.stream->writeAll("hello\r\n", 5000), NetStatus::Ok);
    LineReader in(*c.stream);
    auto r = in.readLine(5000);
    ASSERT_EQ(r.status, NetStatus::Ok) << r.error;
    EXPECT_EQ(r.line, "echo: hello");
    // After its one reply the server sends close_notify, which is read here as Closed.
    EXPECT_EQ(in.readLine(5000).status, NetStatus::Closed);
  }
}

TEST_F(StartTls, ACertificateThatFailsTheCheckIsRefusedWithOpenSslsNameForTheFault) {
  struct Case {
    const char* trusted;
    const char* name;
    const char* fault;
  } cases[] = {
      {"other.pem", "127.0.0.1", "certificate refused: unable to get local issuer certificate"},
      {"ca.pem", "127.0.0.2", "certificate refused: IP address mismatch"},
      {"ca.pem", "mail.example.org", "certificate refused: hostname mismatch"},
      {"ca.pem", "::1", "certificate refused: IP address mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.trusted) + " " + c.name);
    trust(c.trusted);
    TlsServer server(leaf_.get());
    auto conn = TcpStream::connect("127.0.0.1", server.port(), 5000);
    ASSERT_EQ(conn.error, ConnectError::None) << conn.message;
    EXPECT_EQ(conn.stream->startTls(c.name, 5000), NetStatus::Error);
    EXPECT_EQ(conn.stream->lastError(), c.fault);
    EXPECT_FALSE(conn.stream->tlsActive());
  }
}

TEST_F(StartTls, ANameOnlyInTheSubjectsCommonNameDoesNotCount) {
  trust("ca.pem");
  struct Case {
    const char* commonName;
    const char* sans;
    const char* name;
    const char* fault;
  } cases[] = {
      {"localhost", nullptr, "localhost",
       "certificate refused: hostname mismatch (the certificate names no subjectAltName)"},
      {"127.0.0.1", nullptr, "127.0.0.1",
       "certificate refused: IP address mismatch (the certificate names no subjectAltName)"},
      // With a subjectAltName, the common name is not looked at either.
      {"localhost", "DNS:mail.example.org", "localhost", "certificate refused: hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.commonName) + " " + (c.sans ? c.sans : "-"));
    // A fresh leaf is made for each case, signed by the trusted authority, so only the names
    // differ.
    auto leaf = makeCert(c.commonName, ca_.get(), c.sans);
    TlsServer server(leaf.get());
    auto conn = TcpStream::connect("127.0.0.1", server.port(), 5000);
    ASSERT_EQ(conn.error, ConnectError::None) << conn.message;
    // The suffix appears only for the two leaves made without sans.
    EXPECT_EQ(conn.stream->startTls(c.name, 5000), NetStatus::Error);
    EXPECT_EQ(conn.stream->lastError(), c.fault);
    EXPECT_FALSE(conn.stream->tlsActive());
  }
}

TEST_F(StartTls, AServerThatNeverAnswersTheHandshakeTimesOutOrIsInterrupted) {
  trust("ca.pem");
  {
    // This server accepts and never answers, so the handshake waits for bytes that never come.
    TlsServer silent(nullptr);
    auto c = TcpStream::connect("127.0.0.1", silent.port(), 5000);
    ASSERT_EQ(c.error, ConnectError::None);
    // The 200 ms deadline runs out first.
    EXPECT_EQ(c.stream->startTls("127.0.0.1", 200), NetStatus::Timeout);
    c.stream->close();
  }
  {
    TlsServer silent(nullptr);
    auto c = TcpStream::connect("127.0.0.1", silent.port(), 5000);
    ASSERT_EQ(c.error, ConnectError::None);
    TcpStream* s = c.stream.get();
    // Wakes the stream after 100 ms, well inside the 30 s deadline, so the handshake ends as
    // Interrupted.
    std::thread waker([s] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      s->wake();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s->startTls("127.0.0.1", 30000), NetStatus::Interrupted);
    // Bounds the wait far below 30 s, which shows that the wake cut it short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    waker.join();
    s->close();
  }
}

}  // namespace
}  // namespace platform
