// TlsClientChecks.h - the one rule by which every TLS client of the system
// checks the server it talks to, whoever runs the handshake (our socket
// layer for POP3 and IMAP, libcurl for the Hotmail gateway).
//
//   std::string err;
//   if (!platform::setTlsClientChecks(sslCtx, "mail.example.org", err)) fail(err);
//
// On an OpenSSL client context (SSL_CTX*), before its sessions are made:
// - the trusted authorities are the system's, as OpenSSL's default paths
//   name them now (SSL_CERT_FILE and SSL_CERT_DIR are honoured), in place of
//   any the context held;
// - the server's certificate is verified during the handshake, which fails
//   when it does not pass;
// - the name the connection was made to must be named in the certificate:
//   an IPv4 or IPv6 address as an address, a host name as a name; only the
//   certificate's subjectAltName counts, its subject's common name never.
#ifndef PLATFORM_TLSCLIENTCHECKS_H
#define PLATFORM_TLSCLIENTCHECKS_H

#include <string>

namespace platform {

// setTlsClientChecks: false with err set when the checks cannot be set
// (an empty name, a store that cannot be made); the context must then not
// be used.
bool setTlsClientChecks(void* sslCtx, const std::string& serverName, std::string& err);

// isAddress: serverName is an IPv4 or IPv6 address (checked as one, and
// never sent as a server name).
bool isAddress(const std::string& serverName);

namespace detail {
// openSslErrorText: the first error on OpenSSL's queue ("TLS failure" when
// there is none); the queue is emptied.
std::string openSslErrorText();
}  // namespace detail

}  // namespace platform

#endif  // PLATFORM_TLSCLIENTCHECKS_H
