// LdapDirectory.h - the organisation's global address list on Linux: an LDAP
// directory read with libldap. Containers are the organisational entries
// below the configured base; a container's people's "mail" values are its
// addresses. A bind password is read only from a file of mode 0600; a
// directory that is not on this machine is reached only over ldaps:// or
// StartTLS with its certificate checked. The whole read, from the connection
// to the log-off, is bounded in time whatever the server does (a TLS
// handshake that never ends included): at the limit the connection is cut
// and every step still to come fails.
//
//   contaxa::LdapDirectory dir({"ldap://127.0.0.1:3890", "dc=example,dc=org", "", ""});
//   contaxa::GalReader(dir, notifier, log, list).GetGAL();
#ifndef CONTAXA_LDAPDIRECTORY_H
#define CONTAXA_LDAPDIRECTORY_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contaxa/Sources.h"

struct ldap;

namespace contaxa {

// The longest one read of the directory may take.
inline constexpr int kDirectoryTimeLimitMs = 30000;

struct LdapSettings {
  std::string uri;           // AddrBook.LdapURI
  std::string base;          // AddrBook.LdapBase
  std::string bindDn;        // AddrBook.LdapBindDN; empty: anonymous
  std::string passwordFile;  // AddrBook.LdapPasswordFile
  int timeLimitMs = kDirectoryTimeLimitMs;
};

// isLocalUri: the URI names this machine (ldapi://, localhost, 127.0.0.0/8, ::1).
bool isLocalUri(const std::string& uri);

// readPasswordFile: the first line of a regular file that nobody but its
// owner may read or write; false (with the reason) otherwise.
bool readPasswordFile(const std::string& path, std::string& password, std::string& why);

class LdapDirectory : public IGlobalDirectory {
 public:
  explicit LdapDirectory(LdapSettings settings);
  ~LdapDirectory() override;
  LdapDirectory(const LdapDirectory&) = delete;
  LdapDirectory& operator=(const LdapDirectory&) = delete;

  uint32_t initialize() override;
  uint32_t logon(uint32_t flags) override;
  DirStatus openAddressBook() override;
  DirStatus openRoot() override { return DirStatus::success(); }
  DirStatus hierarchy(std::vector<HierarchyRow>& rows) override;
  DirStatus openContainer(const std::string& entryId, ContainerProps& props) override;
  DirStatus contents(const std::string& entryId, std::vector<std::string>& addresses, std::string& failedStep) override;
  void done() override;
  // failureNotice: set when an ldap:// URI names another host and StartTLS
  // with it failed: such a directory is read only over ldaps:// or StartTLS.
  std::optional<std::string> failureNotice() const override { return notice_; }

 private:
  class Watch;
  DirStatus failure(int rc);
  int search(const std::string& base, int scope, const char* filter, const char* const* attrs, void** result);
  // remainingMs: the time left of the read (0 once it is over).
  int remainingMs() const;
  // setTimeouts bounds the next network waits by the time left; it gives
  // the limit of one operation.
  struct timeval setTimeouts();

  LdapSettings s_;
  struct ldap* ld_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
  std::unique_ptr<Watch> watch_;
  std::optional<std::string> notice_;
};

}  // namespace contaxa

#endif  // CONTAXA_LDAPDIRECTORY_H
