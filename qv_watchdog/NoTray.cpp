#include "qv_watchdog/NoTray.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/StopSignal.h"

namespace desktop {

namespace {

constexpr int kStepMs = 100;
// A start that keeps failing is tried again for about a minute (each try
// takes the 5000 ms of a check and the 1000 ms of the start), then the
// watchdog ends: nobody is there to answer the question.
constexpr int kRetries = 10;

// LineBox writes the watchdog's boxes as lines; the retry question is
// answered Retry after a check's pause, up to kRetries times in a row.
class LineBox : public IMessageBox {
 public:
  MsgAnswer show(const std::string& text, MsgIcon, MsgButtons buttons) override {
    std::string line = text;
    for (char& c : line)
      if (c == '\n') c = ' ';
    std::fprintf(stderr, "QV_WatchDog: %s\n", line.c_str());
    if (buttons != MsgButtons::RetryCancel) return MsgAnswer::Ok;
    if (retries_ >= kRetries) return MsgAnswer::Cancel;
    ++retries_;
    std::this_thread::sleep_for(std::chrono::milliseconds(kCheckIntervalMs));
    return MsgAnswer::Retry;
  }
  void checkPassed() { retries_ = 0; }

 private:
  int retries_ = 0;
};

}  // namespace

void sayStopping(const std::string& signalName) {
  std::fprintf(stderr, "QV_WatchDog: %s: stopping the engine and the watchdog\n", signalName.c_str());
}

int runWithoutTray(WatchdogSeams seams) {
  LineBox box;
  std::atomic<bool> stop{false}, quit{false}, timerOn{false};
  seams.box = &box;
  seams.startTimer = [&] { timerOn = true; };
  seams.stopTimer = [&] { timerOn = false; };
  seams.quit = [&] { quit = true; };
  WatchdogCore core(std::move(seams));
  std::thread([&stop] {
    sayStopping(platform::waitStopSignal());
    stop = true;
  }).detach();
  core.FormCreate();
  while (!quit) {
    for (int waited = 0; waited < kCheckIntervalMs && !stop && !quit; waited += kStepMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    if (stop) {
      core.ShutdownWatchdog();
      break;
    }
    if (timerOn && !quit) {
      core.CheckTimerTimer();
      box.checkPassed();
    }
  }
  return 0;
}

}  // namespace desktop
