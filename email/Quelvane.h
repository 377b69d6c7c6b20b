// Quelvane.h - the engine: start-up, supervision and end.
//
// The main thread checks the command line, cleans up what an earlier run
// left, starts every service in a fixed order and then supervises them once
// a second until the configuration's `restart` flag is raised; it then stops
// the services and the process ends with status 0.
//
//   int main(int argc, char** argv) { email::rt::endProcess(email::engineMain(argc, argv)); }
#ifndef EMAIL_QUELVANE_H
#define EMAIL_QUELVANE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/EngineStop.h"
#include "email/IMAP_WatchDog.h"
#include "email/LoginBackoff.h"
#include "email/QVConfig.h"
#include "email/rt/ServiceThread.h"
#include "platform/Process.h"

namespace platform {
class TcpListener;
}

namespace email {

namespace filter {
class BooleanArrays;
}
namespace msgmgr::qv {
class MsgStore;
}
namespace pop3proxy {
class pop3proxy;
}
namespace hotmail {
class HOTMAIL;
}
namespace imap {
class IMAP;
}
class RetrainBAO;
class SocketHandover;

class Quelvane {
 public:
  // Fills the object from the debug-mode word and runs startUp. held: the
  // proxy's listening sockets as the supervisor handed them down (see
  // platform/Process.h); none named: the engine binds its own.
  explicit Quelvane(std::string_view word, platform::InheritedListeners held = {});
  ~Quelvane();

  // loop supervises the services once a second; returns when the engine is to end.
  void loop();
  // stopThreads stops every service but the store and the reminder, then waits 3 s.
  void stopThreads();
  // wait sleeps n seconds; an interrupt ends it early.
  static bool wait(int n);

  bool debug = false;
  bool debugPOP3 = false;
  bool debugIMAP = false;

 private:
  void startUp();
  void loadModel();
  void startRetrainBAO();
  void startPOP3Proxy();
  // proxySettingsChanged: the running proxy no longer matches POP3.Enable
  // and POP3.Port.
  bool proxySettingsChanged();
  void startIMAP();
  void startHotMail();
  // superviseHotMail restarts an ended Hotmail client after 5 s, or starts
  // one that a settings change has switched on.
  void superviseHotMail();
  // startOrRetry starts a service that is not supervised otherwise; when
  // the system gives no thread, each supervision cycle tries again.
  void startOrRetry(std::shared_ptr<rt::ServiceThread> service);

  const std::string confFile_ = "Quelvane.cfg";
  const std::string wordFile_ = "Quelvane.dat";
  const std::string filterCFG_ = "filter.cfg";
  int64_t starttime_ = 0;
  int64_t endtime_ = 0;

  std::shared_ptr<QVConfig> qvConfig_;
  std::shared_ptr<const filter::BooleanArrays> bao_;
  std::shared_ptr<msgmgr::qv::MsgStore> msgStore_;
  std::shared_ptr<RetrainBAO> retrainBAO_;
  std::shared_ptr<pop3proxy::pop3proxy> p3p_;
  std::shared_ptr<imap::IMAP> imap_;
  std::shared_ptr<IMAP_WatchDog> imapWatchDog_;
  std::shared_ptr<hotmail::HOTMAIL> hotmail_;
  // The refused logins of each service outlive its clients.
  std::shared_ptr<LoginBackoff> imapLogin_ = std::make_shared<LoginBackoff>();
  std::shared_ptr<LoginBackoff> hotmailLogin_ = std::make_shared<LoginBackoff>();
  std::vector<std::shared_ptr<rt::ServiceThread>> notStarted_;
  // Under a supervisor the proxy serves on the sockets it handed down
  // (heldListeners_, null when it had none); the engine never binds the
  // port itself then, and ends to be started again with new sockets when
  // POP3.Enable or POP3.Port no longer match them.
  bool supervised_ = false;
  std::shared_ptr<const platform::TcpListener> heldListeners_;
  // socketsToHandOver runs on the hand-over thread: the held sockets, or
  // (started alone) copies of those the proxy bound, which make this
  // engine supervised while the watchdog that took them lives
  // (followTakers, each cycle and before the proxy is started again).
  std::shared_ptr<const platform::TcpListener> socketsToHandOver();
  void followTakers();
  std::shared_ptr<SocketHandover> handover_;
  bool supervisedByTaker_ = false;
  // The watchdog that started this engine with its sockets (0 when none,
  // or once it has gone) and its program file: while it runs it starts the
  // engine again; once it has gone, nobody would.
  platform::Pid supervisor_ = 0;
  std::string supervisorProgram_;
  std::mutex handOverMutex_;  // p3p_ replaced, handedOver_
  std::shared_ptr<const platform::TcpListener> handedOver_;
  bool waitingSaid_ = false;
};

// The end of the engine, whatever asked for it, takes at most kStopBound:
// the services are stopped (3 s), the store writes what is queued (at most
// kStoreFlush), and a stop signal ends the process at kStopBound anyway.
inline constexpr rt::Millis kStoreFlush{10000};
inline constexpr rt::Millis kStopBound{common::kEngineStopBoundMs};

// The files start-up deletes, in order, with the line printed for each.
struct CleanupFile {
  const char* file;
  const char* line;
};
extern const std::vector<CleanupFile> kStartupCleanup;

// startupCleanup deletes what an earlier run left behind: the flag files,
// the table, "AddrRead", a "mailrec.lock" that nobody holds (one that a
// writer holds stays), and the temporary files of interrupted writes.
void startupCleanup();
// temporaryOwner: the process id in the name of a temporary file of an
// atomic write ("<name>.tmp<pid>", or "<name>.tmp<pid>.<serial>").
std::optional<int> temporaryOwner(std::string_view name);
// removeLeftoverTemporaries deletes the temporary files in folder whose
// process is not a live process of this program (or of the system's other
// programs), one line each.
void removeLeftoverTemporaries(const std::string& folder);
// removeInterruptedWrites deletes what a write of the retrain left when the
// engine was ended in its middle: the model's temporary (Arrays.Location +
// ".tmp") and the unfinished corpus files ("*.qvcopy") in "HAMM" and "SPAM"
// of RetrainBAO.Location, one line each. Only regular files are deleted,
// and nothing behind a symbolic link.
void removeInterruptedWrites(const QVConfig& cfg);

// dateLine: the engine's date, e.g. "Mon Mar 07 09:05:31 EST 2005".
std::string dateLine(int64_t ms);
// realNumber: a double in its shortest exact form, always with a fraction
// or an exponent ("2.0", "1.234").
std::string realNumber(double d);

// engineMain: the program's entry; returns the exit status.
int engineMain(int argc, char** argv);

}  // namespace email

#endif  // EMAIL_QUELVANE_H
