// The filter engine's program entry.
#include "email/Quelvane.h"
#include "email/rt/Process.h"
#include "platform/Files.h"

#include <cstdio>

int main(int argc, char** argv) {
  platform::usePrivateModes();
  // The installation is the folder of this program file, wherever it was
  // started from: settings, store and flag files are read there.
  if (!platform::enterProgramFolder()) {
    std::perror("Quelvane: the installation folder cannot be entered");
    return 1;
  }
  email::rt::initProcess();
  email::rt::watchStopSignals(email::kStopBound);
  email::rt::endProcess(email::engineMain(argc, argv));
}
