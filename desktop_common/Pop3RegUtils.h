// Pop3RegUtils.h - points the mail program's POP3 accounts at the engine's
// proxy, and back.
//
// The accounts are the keys below kAccountsKey, one a subkey. A redirected
// account has "POP3 Server" = "localhost", "POP3 User Name" = its user name +
// "!" + its server (the proxy splits it at the first "!") and "POP3 Port" =
// the proxy's port; its own values are kept in "QV Server Backup",
// "QV UserName Backup" and "QV Port Backup". Accounts with a secure
// connection are left alone: the proxy speaks plain POP3 only.
//
//   desktop::RegistryFile reg(desktop::RegistryFile::defaultPath());
//   desktop::Pop3Result r = desktop::RedirectPop3Accounts(reg, 1110);
//   if (!r.ok) showMessage(r.message);
#ifndef DESKTOP_COMMON_POP3REGUTILS_H
#define DESKTOP_COMMON_POP3REGUTILS_H

#include <optional>
#include <string>
#include <string_view>

#include "desktop_common/RegistryFile.h"

namespace desktop {

inline constexpr std::string_view kAccountsKey = "\\Software\\Microsoft\\Internet Account Manager\\Accounts";

// Pop3Result: ok false with the message to show when the store is missing or
// cannot be read or written, or when accounts were skipped: an account with a
// value of the wrong type is named in the message (one line each) and left
// as it is; the walk goes on with the other accounts.
struct Pop3Result {
  bool ok = true;
  std::string message;
};

// RedirectPop3Accounts: every POP3 account (one with "POP3 Server") whose
// server is not exactly "localhost", that is not skipped ("POP3 Skip Account"
// non-zero) and has no secure connection ("POP3 Secure Connection" non-zero)
// gets the backups and the redirect described above. proxyPort, when given
// (1 to 65535), becomes the account's "POP3 Port"; "QV Port Backup" keeps
// the old port, 0 when the account had none. An account already redirected
// keeps its backups; only its port follows a changed proxyPort.
Pop3Result RedirectPop3Accounts(const RegistryFile& registry, std::optional<int> proxyPort);
// RestorePop3Accounts: every account still redirected (server "localhost"
// and user name = "QV UserName Backup" + "!" + "QV Server Backup", the user
// backup empty when missing) gets its server, user name and port back ("POP3
// Port" removed when "QV Port Backup" is 0); the backups stay. An account the
// user has pointed elsewhere since is left as it is.
Pop3Result RestorePop3Accounts(const RegistryFile& registry);

// The message for a missing store.
std::string StoreNotFoundMessage();

}  // namespace desktop

#endif  // DESKTOP_COMMON_POP3REGUTILS_H
