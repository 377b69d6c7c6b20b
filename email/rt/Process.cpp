#include "email/rt/Process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <exception>
#include <thread>

#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "platform/Memory.h"
#include "platform/StopSignal.h"

namespace email::rt {

void initProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // A long message's buffers go back to the system when it is done.
  platform::returnLargeBlocksAtOnce();
}

namespace {
std::atomic<bool> g_stopRequested{false};
std::atomic<Interrupt*> g_mainInterrupt{nullptr};
}  // namespace

bool stopRequested() { return g_stopRequested.load(); }

void requestStop(const std::string& why) {
  if (g_stopRequested.exchange(true)) return;
  out("Quelvane : " + why + " received, stopping");
  if (Interrupt* main = g_mainInterrupt.load()) main->interrupt();
}

void watchStopSignals(Millis bound) {
  g_mainInterrupt = &current();
  platform::blockStopSignals();
  try {
    std::thread([bound] {
      std::string which = platform::waitStopSignal();
      requestStop(which);
      // The clean stop is bounded: a stop that hangs (a service that does
      // not let go) ends here.
      std::this_thread::sleep_for(bound);
      err("Quelvane : still running " + std::to_string(bound.count() / 1000) + " s after " + which + ", ending now");
      endProcess(0);
    }).detach();
  } catch (const std::exception& e) {
    // Without the thread that takes them, the signals end the process as
    // they would without any of this.
    platform::unblockStopSignals();
    err(std::string("Quelvane : stop signals not watched: ") + e.what());
  }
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
