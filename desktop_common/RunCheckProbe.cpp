// runcheck_probe - a program that passes through the single-instance guard
// the way the desktop programs do, for the guard's cross-process tests.
//
//   runcheck_probe DIR
// Writes "running" or "turned away" into DIR/result.<pid>. A running probe
// opens its raise endpoint, creates DIR/ready.<pid>, appends one line to
// DIR/raised.<pid> for each raise request and ends when DIR/stop appears
// (or after two minutes).
#include <chrono>
#include <string>
#include <thread>

#include "desktop_common/RunCheckU.h"
#include "platform/FileHandle.h"
#include "platform/Files.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  const std::string pid = std::to_string(desktop_common::OwnWindowHandle());
  if (desktop_common::AlreadyRunning(desktop_common::OwnWindowHandle(), 1)) {
    platform::appendToFile(dir + "/result." + pid, "turned away");
    return 0;
  }
  platform::appendToFile(dir + "/result." + pid, "running");
  auto endpoint = desktop_common::ListenForRaise();
  if (!endpoint) return 3;
  platform::appendToFile(dir + "/ready." + pid, "");
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end && !platform::fileExists(dir + "/stop")) {
    if (endpoint->TakeRequest(1000)) platform::appendToFile(dir + "/raised." + pid, "raise\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
