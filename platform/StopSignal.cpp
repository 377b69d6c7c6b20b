/*
 * Blocks SIGTERM and SIGINT for a thread and takes them synchronously with sigwait, using one set
 * shared by all three calls.
 */
#include "platform/StopSignal.h"

#include <signal.h>

namespace platform {

namespace {
sigset_t stopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void blockStopSignals() {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockStopSignals() {
  sigset_t set = stopSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::string waitStopSignal() {
  sigset_t set = stopSet();
  for (;;) {
    int which = 0;
    // A failed sigwait is retried, and the set holds only the two signals named below.
    if (sigwait(&set, &which) != 0) continue;
    if (which == SIGTERM) return "SIGTERM";
    if (which == SIGINT) return "SIGINT";
  }
}

}  // namespace platform
