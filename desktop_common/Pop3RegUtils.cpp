#include "desktop_common/Pop3RegUtils.h"

#include <functional>

#include "common/Cp1252.h"

namespace desktop {
namespace {

constexpr std::string_view kServer = "POP3 Server";
constexpr std::string_view kUser = "POP3 User Name";
constexpr std::string_view kPort = "POP3 Port";
constexpr std::string_view kSkip = "POP3 Skip Account";
constexpr std::string_view kSecure = "POP3 Secure Connection";
constexpr std::string_view kServerBackup = "QV Server Backup";
constexpr std::string_view kUserBackup = "QV UserName Backup";
constexpr std::string_view kPortBackup = "QV Port Backup";
constexpr std::string_view kLocalhost = "localhost";

constexpr size_t kMessageLines = 10;  // accounts named in a message; the rest are counted

// walkAccounts opens the store under the registry's lock and runs step on
// each account in the registry's order. An account with a value of the wrong
// type (or one the registry refuses to write) is reported and skipped: step
// reads all it needs before it writes, so that account stays as it was, and
// the walk goes on with the next.
Pop3Result walkAccounts(const RegistryFile& registry, const std::function<void(RegistryData&, const std::string&)>& step) {
  Pop3Result result;
  bool written = registry.update([&](RegistryData& data) {
    if (!data.keyExists(kAccountsKey)) {
      result = {false, StoreNotFoundMessage()};
      return false;
    }
    size_t skipped = 0;
    for (const std::string& name : data.subKeyNames(kAccountsKey)) {
      try {
        step(data, std::string(kAccountsKey) + "\\" + name);
      } catch (const RegistryError& e) {
        result.ok = false;
        if (++skipped <= kMessageLines)
          result.message += (result.message.empty() ? "" : "\n") + std::string("Account '") + name + "' skipped: " + e.what();
      }
    }
    if (skipped > kMessageLines) result.message += "\n(" + std::to_string(skipped - kMessageLines) + " more accounts skipped)";
    return true;
  });
  if (!written && result.ok) result = {false, "Registry file '" + registry.path() + "' could not be written"};
  return result;
}

// checkStorable: a text read from an account that the registry would refuse
// to write back stops the account before anything is written.
void checkStorable(std::string_view text, std::string_view name) {
  if (common::holdsLineBreakOrNul(text)) throw RegistryError("Invalid data for '" + std::string(name) + "'");
}

bool validPort(std::optional<int> port) { return port && *port >= 1 && *port <= 65535; }

}  // namespace

std::string StoreNotFoundMessage() { return "Registry Key '" + std::string(kAccountsKey) + "' not found"; }

Pop3Result RedirectPop3Accounts(const RegistryFile& registry, std::optional<int> proxyPort) {
  return walkAccounts(registry, [&](RegistryData& d, const std::string& key) {
    auto server = d.readString(key, kServer);
    if (!server) return;
    if (*server == kLocalhost) {
      // Already redirected: the backups stay; the port follows the proxy's.
      if (validPort(proxyPort) && d.valueExists(key, kPortBackup) && d.readDword(key, kPort) != uint32_t(*proxyPort))
        d.writeDword(key, kPort, uint32_t(*proxyPort));
      return;
    }
    std::string user = d.readString(key, kUser).value_or("");
    bool skip = d.readBool(key, kSkip).value_or(false);
    bool secure = d.readBool(key, kSecure).value_or(false);
    if (skip || secure) return;
    std::optional<uint32_t> port = validPort(proxyPort) ? d.readDword(key, kPort) : std::nullopt;
    checkStorable(user, kUser);
    checkStorable(*server, kServer);
    d.writeString(key, kUserBackup, user);
    d.writeString(key, kServerBackup, *server);
    d.writeString(key, kServer, kLocalhost);
    d.writeString(key, kUser, user + "!" + *server);
    if (validPort(proxyPort)) {
      d.writeDword(key, kPortBackup, port.value_or(0));
      d.writeDword(key, kPort, uint32_t(*proxyPort));
    } else {
      d.deleteValue(key, kPortBackup);  // the port stays; an older backup must not come back
    }
  });
}

Pop3Result RestorePop3Accounts(const RegistryFile& registry) {
  return walkAccounts(registry, [&](RegistryData& d, const std::string& key) {
    auto server = d.readString(key, kServerBackup);
    if (!server) return;
    std::string user = d.readString(key, kUserBackup).value_or("");
    // Only an account still pointed at the proxy goes back: one the user has
    // set up anew since keeps its own server and user name.
    if (d.readString(key, kServer) != kLocalhost || d.readString(key, kUser) != user + "!" + *server) return;
    std::optional<uint32_t> port = d.readDword(key, kPortBackup);
    d.writeString(key, kServer, *server);
    d.writeString(key, kUser, user);
    if (port) {
      if (*port == 0)
        d.deleteValue(key, kPort);
      else
        d.writeDword(key, kPort, *port);
    }
  });
}

}  // namespace desktop
