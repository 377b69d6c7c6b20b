// Exports.cpp - libcontaxa.so's C exports over the real sources: the vCard
// folder, Thunderbird's address books and the LDAP directory, each chosen
// by "Quelvane.cfg" [Advanced]. Nothing thrown ever leaves the library.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/AddrBookExport.h"
#include "common/IniFile.h"
#include "contaxa/CreateEmailList.h"
#include "contaxa/LdapDirectory.h"
#include "contaxa/LogWriterU.h"
#include "contaxa/ThunderbirdContacts.h"
#include "contaxa/VCardStore.h"
#include "platform/Files.h"

namespace {

// The notice goes out as one line on standard error and in "app.log"; a
// library inside a background engine never waits for a click. A quiet one
// (a rebuild that repeats the one before it) says nothing.
class LineNotifier : public contaxa::INotifier {
 public:
  explicit LineNotifier(bool quiet) : quiet_(quiet) {}
  void warn(const std::string& text) override {
    if (quiet_) return;
    std::string line;
    bool gap = false;
    for (char c : text) {
      if (c == '\r' || c == '\n' || c == ' ') {
        gap = true;
        continue;
      }
      if (gap && !line.empty()) line += ' ';
      gap = false;
      line += c;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    try {
      contaxa::WriteLog(line);
    } catch (...) {
    }
  }

 private:
  bool quiet_;
};

// noteMisplacedKey: one notice when key is missing from [Advanced], where
// alone it is read, but stands in another section.
void noteMisplacedKey(const std::string& cfg, const char* key, const char* what, contaxa::INotifier& notifier) {
  std::optional<common::IniFile> ini = common::IniFile::load(cfg);
  if (!ini || ini->value("Advanced", key)) return;
  std::optional<std::string> section = ini->sectionOf(key);
  if (!section) return;
  notifier.warn(std::string("Warning : ") + key + " stands in [" + *section +
                "] of Quelvane.cfg; it is read from [Advanced] only, so " + what + " is read");
}

std::string thunderbirdFolder() {
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/nonexistent") + "/.thunderbird";
}

int32_t runExport(const char* fileName, int32_t logFlag) {
  try {
    if (!fileName) return -1;
    const std::string cfg = platform::currentDirectory() + "/Quelvane.cfg";
    auto setting = [&](const char* key) { return common::IniFile::readString(cfg, "Advanced", key, ""); };
    LineNotifier notifier((logFlag & common::kExportRepeat) != 0);
    noteMisplacedKey(cfg, "AddrBook.VCardFolder", "no vCard folder", notifier);
    contaxa::VCardStore store(setting("AddrBook.VCardFolder"), &notifier);
    contaxa::ThunderbirdContacts contacts(thunderbirdFolder(), &notifier);
    contaxa::LdapDirectory directory({setting("AddrBook.LdapURI"), setting("AddrBook.LdapBase"),
                                      setting("AddrBook.LdapBindDN"), setting("AddrBook.LdapPasswordFile")});
    contaxa::Sources sources{store, contacts, directory, notifier,
                             [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
    return contaxa::CreateEmailList(fileName, logFlag, sources);
  } catch (...) {
    return -1;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void EntryPoint(void*, void*, const char*, int32_t) {}

__attribute__((visibility("default"))) int32_t GetEmailListA(void*, void*, const char* fileName, int32_t,
                                                             int32_t logFlag) {
  return runExport(fileName, logFlag);
}

__attribute__((visibility("default"))) int32_t GetEmailList(const char* fileName, int32_t logFlag) {
  return runExport(fileName, logFlag);
}
}
