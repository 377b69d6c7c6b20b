/*
 * Counts H and J messages in ./MsgStore. As a service thread, it checks every 180 s and starts the
 * retrain program when more than 20 messages have arrived since the last reminder and
 * Retrain.Remind is on. numEmails_ holds the count at the last reminder and is also set and read
 * from outside.
 */
#include "email/DropShelf.h"

#include "common/ProgramNames.h"
#include "email/rt/Log.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace email {

bool isStoredName(const std::string& name, char letter) {
  // The length check keeps the suffix compare in range. Matching is case-sensitive: "Jeml" counts,
  // "H4.EML" does not.
  return name.size() >= 4 && name[0] == letter && name.compare(name.size() - 3, 3, "eml") == 0;
}

DropShelf::DropShelf(std::shared_ptr<QVConfig> cfg)
    : DropShelf(std::move(cfg), common::programPath(platform::executableDirectory(), "QV_Retrain.exe")) {}

DropShelf::DropShelf(std::shared_ptr<QVConfig> cfg, std::string retrainProgram)
    : rt::ServiceThread("DropShelf"), qvConfig_(std::move(cfg)), retrainProgram_(std::move(retrainProgram)) {}

bool DropShelf::dsWait(int n) { return rt::sleepSeconds(n); }

int DropShelf::countStored() {
  auto names = platform::listDirectory("./MsgStore");
  if (!names) return -1;
  int n = 0;
  for (const auto& name : *names)
    if (isStoredName(name, 'H') || isStoredName(name, 'J')) ++n;
  return n;
}

void DropShelf::doDropShelf() {
  auto child = platform::startProgram(retrainProgram_, {});
  if (child) platform::waitProgram(*child);
}

void DropShelf::run() {
  numEmails_ = countStored();
  // Waits until the folder can be listed, so that later comparisons start from a real count.
  while (numEmails_ == -1) {
    dsWait(1);
    numEmails_ = countStored();
  }
  for (;;) cycle();
}

bool DropShelf::cycle() {
  dsWait(180);
  int n = countStored();
  // numEmails_ only moves when a reminder fires, so messages add up across cycles.
  if (n > numEmails_ + 20 && qvConfig_->getBoolParam("Retrain.Remind")) {
    numEmails_ = n;
    rt::out("Starting DropShelf : " + std::to_string(n));
    doDropShelf();
    rt::out("DropShelf Finished");
    return true;
  }
  return false;
}

}  // namespace email
