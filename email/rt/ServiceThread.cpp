#include "email/rt/ServiceThread.h"

#include <exception>
#include <thread>

#include "email/ExceptionDisplay.h"
#include "platform/Process.h"

namespace email::rt {

ServiceThread::ServiceThread(std::string name) : name_(std::move(name)) {}

void ServiceThread::start() {
  alive_.store(true);
  auto self = shared_from_this();
  std::thread([self] { self->body(); }).detach();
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
  auto r = current().waitFor(lk, endCv_, timeout, [this] { return !alive_.load(); });
  return r == Interrupt::Wait::Ready;
}

}  // namespace email::rt
