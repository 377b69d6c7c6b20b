#include "contaxa/LdapDirectory.h"

#include <ldap.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "contaxa/GalReader.h"
#include "contaxa/Hex.h"
#include "common/Cp1252.h"
#include "platform/DynamicLibrary.h"
#include "platform/SocketCut.h"

namespace contaxa {
namespace {

// The entries that hold others in a directory's tree.
const char* kContainerFilter =
    "(|(objectClass=organizationalUnit)(objectClass=organization)(objectClass=domain)"
    "(objectClass=organizationalRole)(objectClass=dcObject))";

// Upper bounds for one connect and one operation; setTimeouts lowers both further to the time the
// read has left.
constexpr int kNetworkTimeoutSeconds = 10;
constexpr int kSearchTimeoutSeconds = 30;
// The most entries one search takes from the server.
constexpr int kMaxEntries = 200000;

// Returns "" when the attribute is absent or has no value; bv_len is used so a value is copied
// whole rather than up to a zero byte.
std::string firstValue(LDAP* ld, LDAPMessage* e, const char* attr) {
  berval** v = ldap_get_values_len(ld, e, attr);
  std::string out;
  if (v && v[0]) out.assign(v[0]->bv_val, v[0]->bv_len);
  ldap_value_free_len(v);
  return out;
}

std::string entryDn(LDAP* ld, LDAPMessage* e) {
  char* dn = ldap_get_dn(ld, e);
  std::string out = dn ? dn : "";
  ldap_memfree(dn);
  return out;
}

// Counts the RDNs: "ou=x,dc=example,dc=org" gives 3; an empty or unparsable DN gives 0.
int rdnCount(const std::string& dn) {
  LDAPDN parsed = nullptr;
  if (dn.empty() || ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) return 0;
  int n = 0;
  while (parsed[n]) ++n;
  ldap_dnfree(parsed);
  return n;
}

// Drops the first RDN: "ou=x,dc=example,dc=org" gives "dc=example,dc=org"; a one-RDN, empty or
// unparsable DN gives "".
std::string parentDn(const std::string& dn) {
  LDAPDN parsed = nullptr;
  if (dn.empty() || ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) return {};
  std::string out;
  if (parsed[0] && parsed[1]) {
    char* s = nullptr;
    if (ldap_dn2str(parsed + 1, &s, LDAP_DN_FORMAT_LDAPV3) == LDAP_SUCCESS && s) out = s;
    ldap_memfree(s);
  }
  ldap_dnfree(parsed);
  return out;
}

}  // namespace

// Watch: a thread that cuts the directory's connection when the read's time
// is up. libldap tells it of each connection it opens and closes, so it
// never touches a descriptor that is no longer the directory's.
class LdapDirectory::Watch {
 public:
  // The callbacks carry this as lc_arg so the static functions can find the object; they are
  // registered before the thread starts and before any bind or search can open a connection.
  Watch(LDAP* ld, std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {
    callbacks_.lc_add = &Watch::added;
    callbacks_.lc_del = &Watch::removed;
    callbacks_.lc_arg = this;
    ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &callbacks_);
    thread_ = std::thread([this] { run(); });
  }
  // stop ends the thread; the callbacks stay valid until the object goes,
  // which must be after the connection is closed.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ~Watch() { stop(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_);
    // wait_until with a predicate returns true only if stop() was called before the deadline.
    if (cv_.wait_until(lock, deadline_, [this] { return stopped_; })) return;
    // expired_ is set and the descriptor cut under the same lock that added() and removed() take,
    // so no connection can be recorded or forgotten halfway through the cut, and later connections
    // are refused.
    expired_ = true;
    platform::cutSocketReading(fd_);
  }
  // The current socket's descriptor is fetched from libldap and recorded under the lock, so run()
  // always sees the latest connection.
  static int added(LDAP*, Sockbuf* sb, LDAPURLDesc*, struct sockaddr*, struct ldap_conncb* ctx) {
    auto* w = static_cast<Watch*>(ctx->lc_arg);
    ber_socket_t fd = -1;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd);
    std::lock_guard<std::mutex> lock(w->m_);
    if (w->expired_) return -1;  // too late: no new connection
    w->fd_ = fd;
    return 0;
  }
  static void removed(LDAP*, Sockbuf*, struct ldap_conncb* ctx) {
    auto* w = static_cast<Watch*>(ctx->lc_arg);
    std::lock_guard<std::mutex> lock(w->m_);
    // The closed connection's descriptor is forgotten, so an expiry after close never cuts a
    // number the directory no longer owns.
    w->fd_ = -1;
  }

  const std::chrono::steady_clock::time_point deadline_;
  ldap_conncb callbacks_{};
  std::mutex m_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool expired_ = false;
  int fd_ = -1;
  std::thread thread_;
};

bool isLocalUri(const std::string& uri) {
  LDAPURLDesc* d = nullptr;
  if (ldap_url_parse(uri.c_str(), &d) != LDAP_URL_SUCCESS) return false;
  const std::string scheme = d->lud_scheme ? common::asciiLower(d->lud_scheme) : "";
  const std::string host = d->lud_host ? common::asciiLower(d->lud_host) : "";
  ldap_free_urldesc(d);
  if (scheme == "ldapi") return true;
  return host.empty() || host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Any group or other permission bit fails the check, so modes 0600 and 0400 pass and 0604 does
// not; an empty file fails at getline, while a file whose first line is empty gives an empty
// password.
bool readPasswordFile(const std::string& path, std::string& password, std::string& why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) {
    why = "no password file " + path;
    return false;
  }
  const auto open = fs::perms::group_all | fs::perms::others_all;
  if ((st.permissions() & open) != fs::perms::none) {
    why = "the password file " + path + " may be read by others (it needs mode 0600)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in || !std::getline(in, password)) {
    why = "cannot read " + path;
    return false;
  }
  // Strips the carriage return of a file written with CRLF line ends.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

// The result joins libldap's text for the code with the server's diagnostic message when it is
// non-empty; GalReader logs this extended text after "Error : ".
DirStatus LdapDirectory::failure(int rc) {
  std::string text = ldap_err2string(rc);
  char* diag = nullptr;
  if (ld_ && ldap_get_option(ld_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag) == LDAP_OPT_SUCCESS && diag) {
    if (*diag) text += std::string(": ") + diag;
    ldap_memfree(diag);
  }
  return DirStatus::failure(text);
}

LdapDirectory::LdapDirectory(LdapSettings settings) : s_(std::move(settings)) {}

LdapDirectory::~LdapDirectory() { done(); }

int LdapDirectory::remainingMs() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  // Negative time left clamps to 0, so 0 means the deadline has been reached or passed.
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

timeval LdapDirectory::setTimeouts() {
  // Whole seconds, at least one (libldap reads a zero as "no limit"); the
  // watch cuts the connection at the exact end.
  const int left = std::max(1, (remainingMs() + 999) / 1000);
  timeval net{std::min(kNetworkTimeoutSeconds, left), 0};
  ldap_set_option(ld_, LDAP_OPT_NETWORK_TIMEOUT, &net);
  timeval op{std::min(kSearchTimeoutSeconds, left), 0};
  ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &op);
  return op;
}

uint32_t LdapDirectory::initialize() {
  // Returning 0 here lets logon report the missing URI as not configured.
  if (s_.uri.empty()) return 0;  // reported by the logon: not configured
  // libldap's global set-up (options, TLS) has no way back; it stays loaded
  // when this library is unloaded after a rebuild, so it is made only once.
  platform::keepLoaded(reinterpret_cast<const void*>(&ldap_initialize));
  // A handle that cannot be made returns a code that initErrorText logs as an invalid parameter.
  if (ldap_initialize(&ld_, s_.uri.c_str()) != LDAP_SUCCESS || !ld_) return 0x80070057;
  // The deadline starts here, so the time limit covers everything from this call up to done.
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_.timeLimitMs);
  watch_ = std::make_unique<Watch>(ld_, deadline_);
  int version = LDAP_VERSION3;
  ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Referrals are not followed, so every answer comes from the configured server.
  ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  setTimeouts();
  int demand = LDAP_OPT_X_TLS_DEMAND;
  ldap_set_option(ld_, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  return 0;
}

uint32_t LdapDirectory::logon(uint32_t) {
  // The flags are ignored; a missing base is reported like a missing URI.
  if (s_.uri.empty() || s_.base.empty() || !ld_) return kLogonNotConfigured;
  std::string password;
  if (!s_.bindDn.empty()) {
    std::string why;
    if (!readPasswordFile(s_.passwordFile, password, why)) return kLogonNotConfigured;
  }
  // Once the time is up the logon fails with the generic code, which logs the plain "did not
  // succeed" line.
  if (remainingMs() == 0) return 1;
  setTimeouts();
  int rc = LDAP_SUCCESS;
  const bool secure = common::asciiLower(s_.uri).rfind("ldaps://", 0) == 0;
  if (!secure && !isLocalUri(s_.uri)) {
    // Off this machine only with the certificate checked.
    rc = ldap_start_tls_s(ld_, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
      // Not "could not be found": the directory may well be there.
      notice_ = std::string(kGalNoticeTitle) + "\r\n\r\nAddrBook.LdapURI " + s_.uri +
                " names another host: such a directory is read only over ldaps://, or over ldap:// with StartTLS, "
                "and StartTLS failed (" + failure(rc).extended.value_or("") + "). Use an ldaps:// URI, or a directory "
                "that offers StartTLS.";
      return 1;
    }
  }
  // Timeouts are set again because StartTLS may have used part of the time.
  setTimeouts();
  // With no bind DN the password stays empty, giving an anonymous simple bind.
  berval cred{static_cast<ber_len_t>(password.size()), password.data()};
  rc = ldap_sasl_bind_s(ld_, s_.bindDn.empty() ? nullptr : s_.bindDn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr,
                        nullptr, nullptr);
  // Zeroes the local copy of the password once the bind has returned.
  std::fill(password.begin(), password.end(), '\0');
  // Wrong credentials map to kLogonFailed and a busy or unavailable server to kLogonBusy; every
  // other result, a timeout or cut connection included, maps to the generic code 1.
  switch (rc) {
    case LDAP_SUCCESS: return 0;
    case LDAP_INVALID_CREDENTIALS: return kLogonFailed;
    case LDAP_BUSY:
    case LDAP_UNAVAILABLE: return kLogonBusy;
    default: return 1;
  }
}

int LdapDirectory::search(const std::string& base, int scope, const char* filter, const char* const* attrs,
                          void** result) {
  // A passed deadline returns LDAP_TIMEOUT without touching the network, which is how every later
  // step fails at once.
  if (remainingMs() == 0) return LDAP_TIMEOUT;
  timeval limit = setTimeouts();
  return ldap_search_ext_s(ld_, base.c_str(), scope, filter, const_cast<char**>(attrs), 0, nullptr, nullptr, &limit,
                           kMaxEntries, reinterpret_cast<LDAPMessage**>(result));
}

DirStatus LdapDirectory::openAddressBook() {
  // The attribute list "1.1" asks for no attributes: the search only proves that the base entry
  // exists.
  const char* attrs[] = {"1.1", nullptr};
  LDAPMessage* res = nullptr;
  int rc = search(s_.base, LDAP_SCOPE_BASE, "(objectClass=*)", attrs, reinterpret_cast<void**>(&res));
  ldap_msgfree(res);
  return rc == LDAP_SUCCESS ? DirStatus::success() : failure(rc);
}

DirStatus LdapDirectory::hierarchy(std::vector<HierarchyRow>& rows) {
  const char* attrs[] = {"1.1", nullptr};
  LDAPMessage* res = nullptr;
  int rc = search(s_.base, LDAP_SCOPE_SUBTREE, kContainerFilter, attrs, reinterpret_cast<void**>(&res));
  // Hitting the size limit is not a failure: the entries received up to kMaxEntries are kept.
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
    ldap_msgfree(res);
    return failure(rc);
  }
  // With base "dc=example,dc=org" (2 RDNs), "ou=x,dc=example,dc=org" becomes a row of depth 1
  // whose parent is the base; the subtree search also returns the base itself, which is skipped.
  const int baseDepth = rdnCount(s_.base);
  for (LDAPMessage* e = ldap_first_entry(ld_, res); e; e = ldap_next_entry(ld_, e)) {
    const std::string dn = entryDn(ld_, e);
    if (rdnCount(dn) == baseDepth) continue;  // the base itself
    rows.push_back({BinToHex(dn), BinToHex(parentDn(dn)), rdnCount(dn) - baseDepth});
  }
  ldap_msgfree(res);
  return DirStatus::success();
}

DirStatus LdapDirectory::openContainer(const std::string& entryId, ContainerProps& props) {
  const std::string dn = HexToBin(entryId);
  const char* attrs[] = {"displayName", "ou", "cn", nullptr};
  LDAPMessage* res = nullptr;
  int rc = search(dn, LDAP_SCOPE_BASE, "(objectClass=*)", attrs, reinterpret_cast<void**>(&res));
  // A base search that succeeds but returns no entry is reported as no such object.
  LDAPMessage* e = rc == LDAP_SUCCESS ? ldap_first_entry(ld_, res) : nullptr;
  if (!e) {
    ldap_msgfree(res);
    return failure(rc == LDAP_SUCCESS ? LDAP_NO_SUCH_OBJECT : rc);
  }
  // The name is the first non-empty value among displayName, ou and cn, or "" if all three are
  // empty.
  for (const char* a : {"displayName", "ou", "cn"}) {
    props.displayName = firstValue(ld_, e, a);
    if (!props.displayName.empty()) break;
  }
  props.distinguishedName = entryDn(ld_, e);
  props.path = props.distinguishedName;
  ldap_msgfree(res);
  return DirStatus::success();
}

DirStatus LdapDirectory::contents(const std::string& entryId, std::vector<std::string>& addresses,
                                  std::string& failedStep) {
  const char* attrs[] = {"mail", nullptr};
  LDAPMessage* res = nullptr;
  // A one-level search takes only direct children with a mail value; people in a nested unit
  // belong to that unit's container. Every mail value of an entry is added, so a person with two
  // addresses gives two.
  int rc = search(HexToBin(entryId), LDAP_SCOPE_ONELEVEL, "(mail=*)", attrs, reinterpret_cast<void**>(&res));
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
    ldap_msgfree(res);
    failedStep = "GetContentsTable";
    return failure(rc);
  }
  for (LDAPMessage* e = ldap_first_entry(ld_, res); e; e = ldap_next_entry(ld_, e)) {
    berval** v = ldap_get_values_len(ld_, e, "mail");
    for (int i = 0; v && v[i]; ++i) addresses.emplace_back(v[i]->bv_val, v[i]->bv_len);
    ldap_value_free_len(v);
  }
  ldap_msgfree(res);
  return DirStatus::success();
}

void LdapDirectory::done() {
  // The watch stops first, so it cuts nothing while the connection closes;
  // it goes last, since closing calls back into it.
  if (watch_) watch_->stop();
  // Unbinding closes the connection, which calls removed() on the watch, so the watch must still
  // exist here.
  if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
  ld_ = nullptr;
  watch_.reset();
}

}  // namespace contaxa
