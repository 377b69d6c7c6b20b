// qv_model - builds or shows an installation's model.
//
//   qv_model build GOOD_FOLDER JUNK_FOLDER   vocabulary + model from two folders of messages
//   qv_model show [MODEL_FILE]               a model's summary (Arrays.Location by default)
//   qv_model setting KEY                     a setting as the engine reads it (status 1 when unset,
//                                            with why and where on standard error)
//
// Run it in the installation folder, or name that folder with --root DIR.
// Messages are read through the message-rules library beside the program
// (libqvext.so), or the one named with --qvext PATH.
#include <iostream>
#include <string>
#include <vector>

#include "email/filter/QvextBridge.h"
#include "email/retrain/ModelTool.h"
#include "email/rt/Process.h"
#include "platform/Files.h"

namespace {

int usage() {
  std::cerr << "usage: qv_model [--root DIR] [--qvext LIB] build GOOD_FOLDER JUNK_FOLDER\n"
               "       qv_model [--root DIR] show [MODEL_FILE]\n"
               "       qv_model [--root DIR] setting KEY\n";
  return 2;
}

// absolute: a path made absolute against the current folder.
std::string absolute(const std::string& p) {
  if (p.empty() || p[0] == '/') return p;
  return platform::currentDirectory() + "/" + p;
}

int run(int argc, char** argv) {
  std::string root = ".";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--root" || a == "--qvext") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--root") {
        root = v;
      } else {
        email::filter::QvextBridge::setLibraryPath(absolute(v));
      }
    } else {
      args.push_back(a);
    }
  }
  if (args.size() == 3 && args[0] == "build") {
    return email::retrain::buildModel(root, args[1], args[2], std::cout, std::cerr);
  }
  if (args.size() == 2 && args[0] == "setting") {
    std::string why;
    auto value = email::retrain::settingValue(root, args[1], &why);
    if (!value) {
      std::cerr << "qv_model: " << why << "\n";
      return 1;
    }
    std::cout << *value << "\n";
    return 0;
  }
  if ((args.size() == 1 || args.size() == 2) && args[0] == "show") {
    return email::retrain::showModel(root, args.size() == 2 ? args[1] : "", std::cout, std::cerr);
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  platform::usePrivateModes();
  email::rt::initProcess();
  int status = run(argc, argv);
  std::cout.flush();
  std::cerr.flush();
  // The message-rules library may have started its own thread: leave
  // without running static destructors under its feet.
  email::rt::endProcess(status);
}
