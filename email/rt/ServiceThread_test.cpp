#include "email/rt/ServiceThread.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace email::rt {
namespace {

using namespace std::chrono_literals;

class Sleepy : public ServiceThread {
 public:
  Sleepy() : ServiceThread("Sleepy") {}
  std::atomic<int> wakeups{0};
  std::atomic<bool> sawStop{false};

 protected:
  void run() override {
    while (!stopped) {
      if (!sleepFor(60s)) ++wakeups;
    }
    sawStop = true;
  }
};

class Thrower : public ServiceThread {
 public:
  Thrower() : ServiceThread("Thrower") {}

 protected:
  void run() override { throw std::runtime_error("boom"); }
};

TEST(ServiceThread, StopThreadEndsAServiceBlockedInASleep) {
  auto s = std::make_shared<Sleepy>();
  s->start();
  EXPECT_TRUE(s->isAlive());
  s->stopThread();
  ASSERT_TRUE(s->waitEnded(10s));
  EXPECT_FALSE(s->isAlive());
  EXPECT_TRUE(s->sawStop);
}

TEST(ServiceThread, AnInterruptWithoutStopOnlyBreaksOneSleep) {
  auto s = std::make_shared<Sleepy>();
  s->start();
  s->interrupt();
  for (int i = 0; i < 1000 && s->wakeups == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(s->wakeups, 1);
  EXPECT_TRUE(s->isAlive());
  s->stopThread();
  EXPECT_TRUE(s->waitEnded(10s));
}

TEST(ServiceThread, AThrowingBodyEndsThatThreadAloneWithOneLine) {
  ::testing::internal::CaptureStderr();
  auto t = std::make_shared<Thrower>();
  t->start();
  ASSERT_TRUE(t->waitEnded(10s));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(t->isAlive());
  EXPECT_NE(err.find("Thrower"), std::string::npos);
  EXPECT_NE(err.find("boom"), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(ServiceThread, AnAbandonedThreadKeepsItsObjectAlive) {
  std::weak_ptr<Sleepy> weak;
  {
    auto s = std::make_shared<Sleepy>();
    weak = s;
    s->start();
  }
  auto s = weak.lock();
  ASSERT_TRUE(s);
  s->stopThread();
  EXPECT_TRUE(s->waitEnded(10s));
}

}  // namespace
}  // namespace email::rt
