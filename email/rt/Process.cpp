#include "email/rt/Process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "platform/Memory.h"

namespace email::rt {

void initProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A long message's buffers go back to the system when it is done.
  platform::returnLargeBlocksAtOnce();
}

void endProcess(int status) {
  if (!flushLog()) {
    err("ERROR : eOut.close");
    sleepUninterrupted(Millis(5000));
  }
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace email::rt
