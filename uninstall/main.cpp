// Uninstall: gives the mail program's POP3 accounts back their own servers,
// user names and ports. It has no window; a store that cannot be opened, or
// an account skipped for a value of the wrong type (the others are restored
// all the same), is said on standard error and ends it with status 1.
#include <cstdio>

#include "desktop_common/Pop3RegUtils.h"

int main() {
  desktop::RegistryFile registry(desktop::RegistryFile::defaultPath());
  desktop::Pop3Result r = desktop::RestorePop3Accounts(registry);
  if (!r.ok) {
    std::fprintf(stderr, "Uninstall: %s\n", r.message.c_str());
    return 1;
  }
  return 0;
}
