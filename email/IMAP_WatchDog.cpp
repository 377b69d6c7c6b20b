/*
 * Runs the detector's loop: it raises the client's flag, waits, and stops the client when the flag
 * was not lowered, ending itself after a second stop.
 */
#include "email/IMAP_WatchDog.h"

#include "email/rt/Log.h"

namespace email {

IMAP_WatchDog::IMAP_WatchDog(int frequency, std::shared_ptr<WatchedClient> imap)
    : rt::ServiceThread("IMAP_WatchDog"), freq_(int64_t(frequency) * 2), imap_(std::move(imap)) {}

void IMAP_WatchDog::run() {
  rt::out("IMAP_WatchDog started");
  bool stuck = false;
  while (!stopped && imap_ && freq_ > 0) {
    if (!rt::sleepFor(rt::Millis(firstWaitMs())) || stopped) break;
    if (!imap_->watchedAlive()) continue;
    if (!imap_->loopCountReset().load()) {
      imap_->loopCountReset() = true;
      continue;
    }
    if (!rt::sleepFor(rt::Millis(secondWaitMs()))) break;
    if (!imap_->loopCountReset().load()) continue;
    if (!stuck) {
      rt::out("IMAP thread may be stuck, STOPping IMAP thread...");
      imap_->watchedStop();
      stuck = true;
      continue;
    }
    rt::out("IMAP thread still stuck, DESTROYING IMAP thread...");
    imap_->watchedStop();
    break;
  }
  // Drops the detector's share of the client.
  imap_.reset();
  rt::out("IMAP_WatchDog terminated");
}

}  // namespace email
