/*
 * Runs a service's run() on a detached thread through a replaceable launcher and tracks whether it
 * is still alive. start copies the launcher under its lock, marks the service alive and hands over
 * a closure holding a shared_ptr to the object, so the object lives until body returns. body
 * reports any exception that escapes run(), then clears alive_ under endMutex_ and notifies
 * endCv_, which is what waitEnded waits on.
 */
#include "email/rt/ServiceThread.h"

#include <exception>
#include <thread>

#include "email/ExceptionDisplay.h"
#include "email/rt/Log.h"
#include "platform/Process.h"

namespace email::rt {

namespace {
std::mutex& launcherMutex() {
  static auto* m = new std::mutex();
  return *m;
}
ThreadLauncher& launcherSlot() {
  static auto* l = new ThreadLauncher();
  return *l;
}
}  // namespace

void setThreadLauncher(ThreadLauncher launcher) {
  std::lock_guard<std::mutex> g(launcherMutex());
  launcherSlot() = std::move(launcher);
}

ServiceThread::ServiceThread(std::string name) : name_(std::move(name)) {}

bool ServiceThread::start() {
  ThreadLauncher launch;
  {
    std::lock_guard<std::mutex> g(launcherMutex());
    launch = launcherSlot();
  }
  // Alive before the thread runs, so that a thread that ends at once is not
  // marked alive after its end; taken back when there is no thread.
  alive_.store(true);
  auto self = shared_from_this();
  try {
    // An empty launcher, whether the default or one reset with setThreadLauncher(nullptr), means a
    // plain detached std::thread.
    if (launch)
      launch(name_, [self] { self->body(); });
    else
      std::thread([self] { self->body(); }).detach();
    return true;
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> g(endMutex_);
      alive_.store(false);
    }
    endCv_.notify_all();
    err("ExceptionDisplay: " + ExceptionDisplay::describe(e) + " [thread \"" + name_ + "\" not started]");
    return false;
  }
}

void ServiceThread::body() {
  bindCurrent(&interrupt_);
  platform::setThreadName(name_);
  try {
    run();
  } catch (const std::exception& e) {
    ExceptionDisplay::printException("thread \"" + name_ + "\"", e);
  } catch (...) {
    ExceptionDisplay::printException("thread \"" + name_ + "\"", "unknown exception");
  }
  {
    // alive_ changes under endMutex_, so a waitEnded caller that has just found it true cannot
    // miss the notify that follows.
    std::lock_guard<std::mutex> g(endMutex_);
    alive_.store(false);
  }
  endCv_.notify_all();
  bindCurrent(nullptr);
}

void ServiceThread::stopThread() {
  stopped.store(true);
  interrupt_.interrupt();
}

bool ServiceThread::waitEnded(Millis timeout) {
  std::unique_lock<std::mutex> lk(endMutex_);
  // The wait runs on the caller's interrupt, not the service's; a service never started has alive_
  // false, so this returns true at once.
  auto r = current().waitFor(lk, endCv_, timeout, [this] { return !alive_.load(); });
  return r == Interrupt::Wait::Ready;
}

}  // namespace email::rt
