#include "platform/TlsClientChecks.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace platform {

namespace detail {

std::string openSslErrorText() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "TLS failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

}  // namespace detail

using detail::openSslErrorText;

bool isAddress(const std::string& serverName) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(serverName.c_str());
  ERR_clear_error();
  if (!ip) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

bool setTlsClientChecks(void* sslCtx, const std::string& serverName, std::string& err) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  ERR_clear_error();
  if (serverName.empty()) {
    err = "the server name cannot be checked: it is empty";
    return false;
  }
  // A store of its own, read as the environment names the authorities now.
  // No authority found there leaves it empty: every certificate is then
  // refused, which is the safe outcome.
  X509_STORE* store = X509_STORE_new();
  if (!store) {
    err = openSslErrorText();
    return false;
  }
  X509_STORE_set_default_paths(store);
  ERR_clear_error();
  SSL_CTX_set_cert_store(ctx, store);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  // Only the names of subjectAltName count, as with every current client:
  // a certificate that names the server only in its subject's common name
  // is refused.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  bool set = isAddress(serverName) ? X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str()) == 1
                                   : X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), 0) == 1;
  if (!set) {
    err = "the server name cannot be checked: " + openSslErrorText();
    return false;
  }
  return true;
}

}  // namespace platform
