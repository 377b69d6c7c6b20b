// ServiceThread.h - the engine's long-running services.
//
// A service is a thread object with a stop flag `stopped` and an interrupt.
// Whoever ends it raises the flag and interrupts it (stopThread); the service
// ends at its next look at the flag or when the interrupt breaks its wait.
// Threads are detached and own their object: an abandoned service lives
// until its thread returns, and nothing ever joins it. An exception that
// escapes run() ends that thread alone, with one line on standard error.
// A thread that the system cannot create leaves the service not alive (one
// line on standard error), so that whoever supervises it starts it again.
//
//   class Poller : public rt::ServiceThread {
//     void run() override { while (!stopped && rt::sleepSeconds(1)) poll(); }
//   };
//   auto p = std::make_shared<Poller>("Poller");
//   p->start();
//   ...
//   p->stopThread();
#ifndef EMAIL_RT_SERVICETHREAD_H
#define EMAIL_RT_SERVICETHREAD_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "email/rt/Interrupt.h"

namespace email::rt {

// ThreadLauncher runs body on a new detached thread named name, or throws
// (std::system_error) when the system gives no thread. Tests replace it.
using ThreadLauncher = std::function<void(const std::string& name, std::function<void()> body)>;
// setThreadLauncher installs a launcher; an empty one puts the real one back.
void setThreadLauncher(ThreadLauncher launcher);

class ServiceThread : public std::enable_shared_from_this<ServiceThread> {
 public:
  explicit ServiceThread(std::string name);
  virtual ~ServiceThread() = default;
  ServiceThread(const ServiceThread&) = delete;
  ServiceThread& operator=(const ServiceThread&) = delete;

  // start launches the thread; the object must be owned by a shared_ptr.
  // false, the service not alive, when no thread could be created.
  bool start();
  // isAlive: started and not yet ended.
  bool isAlive() const noexcept { return alive_.load(); }
  // stopThread raises `stopped` and interrupts the thread.
  void stopThread();
  // interrupt breaks the thread's current or next wait.
  void interrupt() { interrupt_.interrupt(); }
  // waitEnded waits up to timeout for the thread to end, on the caller's
  // interrupt; true when it has ended (or never started).
  bool waitEnded(Millis timeout);
  const std::string& name() const noexcept { return name_; }

  std::atomic<bool> stopped{false};

 protected:
  virtual void run() = 0;
  Interrupt& interruptState() noexcept { return interrupt_; }

 private:
  void body();

  std::string name_;
  Interrupt interrupt_;
  std::atomic<bool> alive_{false};
  std::mutex endMutex_;
  std::condition_variable endCv_;
};

}  // namespace email::rt

#endif  // EMAIL_RT_SERVICETHREAD_H
