// WatchdogCore.h - what the watchdog does, without a window: it learns the
// installation folder, points the POP3 accounts at the proxy, checks every
// 5000 ms that the engine runs and starts it when it does not, and stops it
// when the watchdog ends. It holds the POP3 proxy's listening sockets and
// hands them to each engine it starts, so that no other program can take
// the port between two engines (a restart, a retrain).
//
// The world is reached through WatchdogSeams, so tests drive every step
// without a display, a timer or real processes. The form (QVWatchDog.h)
// forwards its events here.
//
//   desktop::WatchdogCore core(seams);
//   core.FormCreate();          // at start
//   core.CheckTimerTimer();     // every 5000 ms while the timer runs
#ifndef QV_WATCHDOG_WATCHDOGCORE_H
#define QV_WATCHDOG_WATCHDOGCORE_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_common/MessageBoxSeam.h"
#include "desktop_common/ProcessTable.h"
#include "desktop_common/RegistryFile.h"
#include "desktop_common/WindowMessage.h"

namespace platform {
class TcpListener;
}

namespace desktop {

inline constexpr int kCheckIntervalMs = 5000;
inline constexpr int kStartSettleMs = 1000;
inline constexpr int kShutdownWaitMs = 2000;

// The texts the watchdog shows.
inline constexpr std::string_view kEngineStartFailed =
    "Quelvane.exe could not be started.  Please make sure\nthe file exists and is not corrupted!";
inline constexpr std::string_view kStartupFailedRetry =
    "The startup of Quelvane has failed!\nWould you like to attempt to start it again?";
inline constexpr std::string_view kDoCheckException = "Exception Caught in DoCheck";
inline constexpr std::string_view kRetrainStartFailed = "Could not start Drop Shelf!";
inline constexpr std::string_view kAdminStartFailed = "Could not start the Administrator!";
inline constexpr std::string_view kConfigStartFailed = "Could not start Configuration Wizard!";

struct WatchdogSeams {
  IMessageBox* box = nullptr;
  // The registry file with "AppPath" and "Version" and the account store.
  std::string registryPath;
  // startTimer / stopTimer drive the 5000 ms check timer; quit ends the
  // application once the current event is handled.
  std::function<void()> startTimer, stopTimer, quit;
  // isRunning / closeOrKill / start act on the system's programs by their
  // system names in the installation folder. closeOrKill gives the engine
  // its own bound for a clean stop before it kills it (StopOrKillExe).
  std::function<bool(std::string_view name, const std::string& dir)> isRunning;
  std::function<CloseResult(std::string_view name, const std::string& dir)> closeOrKill;
  std::function<bool(const std::string& dir, std::string_view name, const std::vector<std::string>& args)> start;
  // startWithListeners starts the engine with the proxy's listening
  // sockets handed down (none: the engine is told it has none yet); when
  // unset, start is used and nothing is handed down.
  std::function<bool(const std::string& dir, std::string_view name, const std::vector<std::string>& args,
                     const std::vector<int>& listeners)>
      startWithListeners;
  // takeEngineSockets asks this installation's running engine for the
  // proxy's listening sockets (common/EngineSockets.h): nullopt when no
  // engine of this user answers; the descriptors received, the caller's to
  // close. The real one keeps its connection to the engine open while the
  // watchdog runs.
  std::function<std::optional<std::vector<int>>(const std::string& dir)> takeEngineSockets;
  // say writes one line for the user (standard error).
  std::function<void(const std::string&)> say;
  std::function<void(int ms)> sleep;
  // changeDirectory / currentDirectory of the process.
  std::function<bool(const std::string&)> changeDirectory;
  std::function<std::string()> currentDirectory;
};

// RealWatchdogSeams: the seams over this system's processes, files and a
// blocking sleep; box, timers and quit are the caller's.
WatchdogSeams RealWatchdogSeams();

class WatchdogCore {
 public:
  explicit WatchdogCore(WatchdogSeams seams);
  ~WatchdogCore();

  // FormCreate: ReadAppSettings, make AppDir the current folder (kept when
  // that fails), EnableTrayCommands and StartWatching.
  void FormCreate();
  void ReadAppSettings();
  void EnableTrayCommands();
  void StartWatching();
  // RedirectAccountsIfEnabled: the accounts are redirected when the engine
  // would run its proxy: POP3.Enable read as the engine reads it ("1", or a
  // value beginning with t or y; a missing key is off), with POP3.Port.
  void RedirectAccountsIfEnabled();
  void CheckTimerTimer();
  // DoCheck: the timer stands still while the retry question is open and
  // runs again after a Retry that brought the engine up.
  bool DoCheck();
  bool StartEngine();
  // ShutdownWatchdog: a seen engine is asked to stop and given its own
  // bound before it is killed; a kill is said on standard error and
  // remembered (EngineKilled), so that the stop message's reply tells it.
  void ShutdownWatchdog();
  // HoldListeners opens the proxy's listening sockets on POP3.Port of both
  // loopback addresses when POP3.Enable is on and they are not held yet
  // (and closes them when it is off); true when what is held matches the
  // settings. A failure (another program holds the port) is said once.
  bool HoldListeners();
  // TakeOverEngineSockets: while this installation's engine serves the
  // proxy (on sockets a watchdog that has gone handed it), the watchdog
  // takes copies of them from the engine, without closing them, so that
  // it holds the port when that engine ends; only TCP listeners on
  // 127.0.0.1 and ::1 at POP3.Port are taken. True when it holds them.
  // StartWatching runs it at once when the engine runs at start.
  bool TakeOverEngineSockets();
  // HeldPort: the port of the sockets held, -1 when none.
  int HeldPort() const;
  // HandleWindowMessage: "QVMsgConst" with wParam 1 runs ShutdownWatchdog;
  // anything else is ignored. True when the watchdog is ending.
  bool HandleWindowMessage(const WindowMessage& m);

  // NoTrayLine: what the watchdog says when the desktop has no tray: how to
  // open the administrator and DropShelf, and how to stop.
  std::string NoTrayLine() const;

  void RetrainQV();
  void StartQVAdmin();
  void StartQVConfigWiz();

  const std::string& AppDir() const { return appDir_; }
  const std::string& AppVersion() const { return appVersion_; }
  bool EngineSeen() const { return engineSeen_; }
  bool TrayCommandsEnabled() const { return trayCommands_; }
  bool Ending() const { return ending_; }
  bool EngineKilled() const { return engineKilled_; }

 private:
  void startOrSay(std::string_view name, std::string_view failure);
  std::string installDir() const;

  WatchdogSeams s_;
  std::string appDir_, appVersion_;
  bool engineSeen_ = false;
  bool trayCommands_ = false;
  bool ending_ = false;
  bool engineKilled_ = false;
  // The proxy's listening sockets: opened once, handed to each engine this
  // watchdog starts, so that the port is never free while it runs.
  std::unique_ptr<platform::TcpListener> listeners_;
  std::string lastHoldFailure_;
};

}  // namespace desktop

#endif  // QV_WATCHDOG_WATCHDOGCORE_H
