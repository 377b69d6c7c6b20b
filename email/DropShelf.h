// DropShelf.h - the reminder that opens the retrain tool when enough new
// messages have been stored.
//
// Every 180 s the reminder counts the stored messages ("MsgStore/H...eml" and
// "MsgStore/J...eml"); with more than 20 new ones since the last reminder and
// Retrain.Remind on, it starts QV_Retrain and waits for it to close.
//
//   auto ds = std::make_shared<DropShelf>(cfg);
//   ds->start();   // runs for the life of the process
#ifndef EMAIL_DROPSHELF_H
#define EMAIL_DROPSHELF_H

#include <atomic>
#include <memory>
#include <string>

#include "email/QVConfig.h"
#include "email/rt/ServiceThread.h"

namespace email {

class DropShelf : public rt::ServiceThread {
 public:
  // The retrain tool is started by absolute path: by default the folder of
  // the engine's own program file.
  explicit DropShelf(std::shared_ptr<QVConfig> cfg);
  DropShelf(std::shared_ptr<QVConfig> cfg, std::string retrainProgram);

  // countStored: stored H and J messages in "./MsgStore"; -1 when the folder
  // cannot be listed.
  static int countStored();
  // doDropShelf starts the retrain tool without arguments and waits for it;
  // failures are ignored.
  void doDropShelf();
  // cycle: one wait of 180 s, one count and, when due, one reminder (true).
  bool cycle();
  void setNumEmails(int n) { numEmails_ = n; }
  int numEmails() const { return numEmails_; }

  // dsWait sleeps n seconds; false when interrupted.
  static bool dsWait(int n);

 protected:
  void run() override;

 private:
  std::shared_ptr<QVConfig> qvConfig_;
  std::string retrainProgram_;
  std::atomic<int> numEmails_{0};
};

// isStoredName: a name that begins with the letter and ends with "eml".
bool isStoredName(const std::string& name, char letter);

}  // namespace email

#endif  // EMAIL_DROPSHELF_H
