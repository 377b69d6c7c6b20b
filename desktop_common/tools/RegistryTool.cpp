// qv_registry: the installer's writes into the user's registry file.
//
//   qv_registry set KEY NAME VALUE   a text value (the key made when missing)
//   qv_registry key KEY              an empty key, when missing
//
// KEY is below HKEY_CURRENT_USER ("\Software\Quelvane"); the file is the one
// the desktop programs use ($QV_REGISTRY_FILE or the user's configuration
// folder).
#include <cstdio>
#include <string>

#include "desktop_common/RegistryFile.h"

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (!((cmd == "set" && argc == 5) || (cmd == "key" && argc == 3))) {
    std::fprintf(stderr, "usage: qv_registry set KEY NAME VALUE | qv_registry key KEY\n");
    return 2;
  }
  desktop::RegistryFile registry(desktop::RegistryFile::defaultPath());
  bool ok = false;
  try {
    ok = registry.update([&](desktop::RegistryData& d) {
      if (cmd == "set")
        d.writeString(argv[2], argv[3], argv[4]);
      else
        d.createKey(argv[2]);
      return true;
    });
  } catch (const desktop::RegistryError& e) {
    std::fprintf(stderr, "qv_registry: %s\n", e.what());
    return 1;
  }
  if (!ok) {
    std::fprintf(stderr, "qv_registry: %s could not be written\n", registry.path().c_str());
    return 1;
  }
  return 0;
}
