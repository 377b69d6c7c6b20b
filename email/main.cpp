// The filter engine's program entry.
#include "email/Quelvane.h"
#include "email/rt/Process.h"
#include "platform/Files.h"

int main(int argc, char** argv) {
  platform::usePrivateModes();
  email::rt::initProcess();
  email::rt::watchStopSignals(email::kStopBound);
  email::rt::endProcess(email::engineMain(argc, argv));
}
