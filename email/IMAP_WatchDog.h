// IMAP_WatchDog.h - notices an IMAP client whose polling has stopped making
// progress, and stops it.
//
// The client lowers its `loopCountReset` flag in every pass of its polling;
// the detector raises it every 3 x F seconds (F = IMAP.Frequency). A flag
// still raised after a further 7 x F seconds means the client is stuck: the
// detector stops and interrupts it, and a second time ends itself, so that
// the supervisor makes a new client.
//
//   auto dog = std::make_shared<IMAP_WatchDog>(freq, client);
//   dog->start();
#ifndef EMAIL_IMAP_WATCHDOG_H
#define EMAIL_IMAP_WATCHDOG_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "email/rt/ServiceThread.h"

namespace email {

// What the detector needs of the client it watches.
class WatchedClient {
 public:
  virtual ~WatchedClient() = default;
  // watchedAlive: the client's thread is running.
  virtual bool watchedAlive() const = 0;
  // watchedStop raises the client's stop flag and interrupts its thread.
  virtual void watchedStop() = 0;
  // loopCountReset: lowered by the client in every polling pass.
  virtual std::atomic<bool>& loopCountReset() = 0;
};

class IMAP_WatchDog : public rt::ServiceThread {
 public:
  // frequency is IMAP.Frequency in seconds; the supervisor starts no
  // detector for a frequency of 0 or less.
  IMAP_WatchDog(int frequency, std::shared_ptr<WatchedClient> imap);

  int64_t firstWaitMs() const { return int64_t(freq_) * 1500; }
  int64_t secondWaitMs() const { return int64_t(freq_) * 3500; }

 protected:
  void run() override;

 private:
  int64_t freq_;
  std::shared_ptr<WatchedClient> imap_;
};

}  // namespace email

#endif  // EMAIL_IMAP_WATCHDOG_H
