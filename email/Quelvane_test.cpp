#include "email/Quelvane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "email/filter/BooleanArrays.h"
#include "email/filter/ModelFile.h"
#include "email/rt/ServiceThread.h"
#include "email/testing/InFolder.h"
#include "platform/Files.h"

namespace email {
namespace {

using namespace std::chrono_literals;
using InFolder = testing::InFolder;

// Threads named in failFirst get no thread at their first start, as when
// the system has none to give; every launch is counted by name.
class FlakyThreads {
 public:
  explicit FlakyThreads(std::vector<std::string> failFirst) : failFirst_(std::move(failFirst)) {
    rt::setThreadLauncher([this](const std::string& name, std::function<void()> body) {
      {
        std::lock_guard<std::mutex> g(m_);
        int n = ++launches_[name];
        if (n == 1 && std::find(failFirst_.begin(), failFirst_.end(), name) != failFirst_.end())
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
      }
      std::thread(std::move(body)).detach();
    });
  }
  ~FlakyThreads() { rt::setThreadLauncher(nullptr); }
  int launches(const std::string& name) {
    std::lock_guard<std::mutex> g(m_);
    return launches_[name];
  }

 private:
  std::vector<std::string> failFirst_;
  std::mutex m_;
  std::map<std::string, int> launches_;
};

TEST_F(InFolder, ServicesWhoseThreadCouldNotBeCreatedAreStartedAgainByTheSupervisor) {
  write("Quelvane.cfg", "POP3.Enable=yes\nPOP3.Port=0\nArrays.Location=Quelvane.bao\nRetrainBAO.Time=00:00\n");
  write("Quelvane.dat", "Frequent.Words=alpha\n");
  write("filter.cfg", "");
  filter::BooleanArrays model = filter::BooleanArrays::forLoading();
  model.frequentWords = {"alpha"};
  model.numNoSpamEmails = 1;
  model.noSpamTotals = {1};
  model.numSpamEmails = 1;
  model.spamTotals = {1};
  model.numberOfFilesProcessed = 2;
  ASSERT_TRUE(model.finishLoad());
  filter::ModelFile::save(model, "Quelvane.bao");

  FlakyThreads threads({"POP3Proxy", "ReTrain BAO", "DropShelf", "MsgStore Thread"});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::atomic<bool> ended{false};
  std::thread engineThread([&] {
    Quelvane engine("");
    engine.loop();
    ended = true;
  });
  auto startedTwice = [&] {
    for (const char* n : {"POP3Proxy", "ReTrain BAO", "DropShelf", "MsgStore Thread"})
      if (threads.launches(n) < 2) return false;
    return true;
  };
  for (int i = 0; i < 300 && !startedTwice(); ++i) std::this_thread::sleep_for(100ms);
  bool retried = startedTwice();
  write("qv.restart");  // the engine ends
  engineThread.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(retried) << log << err;
  EXPECT_TRUE(ended);
  for (const char* n : {"POP3Proxy", "ReTrain BAO", "DropShelf", "MsgStore Thread"})
    EXPECT_NE(err.find(std::string("\"") + n + "\" not started"), std::string::npos) << n << "\n" << err;
  EXPECT_NE(log.find("POP3Proxy is online"), std::string::npos) << log;
  EXPECT_NE(log.find(" : Quelvane offline"), std::string::npos) << log;
}

}  // namespace
}  // namespace email
