// The filter engine's program entry.
#include "email/Quelvane.h"
#include "email/rt/Process.h"

int main(int argc, char** argv) {
  email::rt::initProcess();
  email::rt::watchStopSignals(email::kStopBound);
  email::rt::endProcess(email::engineMain(argc, argv));
}
