#include "qv_watchdog/WatchdogCore.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "common/EngineSockets.h"
#include "common/LaunchToken.h"
#include "common/ProgramNames.h"
#include "desktop_common/Pop3RegUtils.h"
#include "desktop_common/QvShellUtils.h"
#include "email/util/ConfigTokens.h"
#include "email/util/NumberSetting.h"
#include "platform/Files.h"
#include "platform/LocalSocket.h"
#include "platform/Process.h"
#include "platform/Socket.h"

namespace desktop {

// The administrator waits for the stop message's reply longer than the
// whole shutdown can take.
static_assert(kShutdownWaitMs + kCloseWaitMs + kKillSettleMs < kStopReplyWaitMs);

namespace {
// The queue of pending connections of the proxy's sockets (the engine's own).
constexpr int kProxyBacklog = 50;
// How long a running engine may take to hand its sockets over.
constexpr int kTakeOverWaitMs = 2000;
// The start of the line said while POP3.Port is not set.
constexpr std::string_view kNoPort = "the POP3 proxy has no port: ";
}  // namespace

WatchdogSeams RealWatchdogSeams() {
  WatchdogSeams s;
  s.registryPath = RegistryFile::defaultPath();
  s.isRunning = [](std::string_view name, const std::string& dir) { return IsExeRunning(name, dir); };
  s.closeOrKill = [](std::string_view name, const std::string& dir) { return StopOrKillExe(name, dir); };
  s.start = [](const std::string& dir, std::string_view name, const std::vector<std::string>& args) {
    return StartInstalledProgram(dir, name, args);
  };
  s.startWithListeners = [](const std::string& dir, std::string_view name, const std::vector<std::string>& args,
                            const std::vector<int>& listeners) {
    return StartInstalledProgram(dir, name, args, &listeners);
  };
  // The connection to the engine stays open for as long as the watchdog
  // runs: the engine counts as supervised only while it is.
  s.takeEngineSockets = [link = std::make_shared<std::unique_ptr<platform::LocalConnection>>()](
                            const std::string& dir) -> std::optional<std::vector<int>> {
    std::string why;
    auto taken = common::takeEngineSockets(dir, kTakeOverWaitMs, &why);
    if (!why.empty()) std::fprintf(stderr, "QV_WatchDog: %s\n", why.c_str());
    if (!taken) return std::nullopt;
    *link = std::move(taken->link);
    return std::move(taken->fds);
  };
  s.say = [](const std::string& line) { std::fprintf(stderr, "QV_WatchDog: %s\n", line.c_str()); };
  s.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  s.changeDirectory = [](const std::string& d) { return platform::changeDirectory(d); };
  s.currentDirectory = [] { return platform::currentDirectory(); };
  return s;
}

WatchdogCore::WatchdogCore(WatchdogSeams seams) : s_(std::move(seams)) {}
WatchdogCore::~WatchdogCore() = default;

void WatchdogCore::FormCreate() {
  ReadAppSettings();
  if (!appDir_.empty()) s_.changeDirectory(appDir_);
  EnableTrayCommands();
}

void WatchdogCore::ReadAppSettings() {
  auto data = RegistryFile(s_.registryPath).read();
  if (!data || !data->keyExists(kQuelvaneKey)) return;
  try {
    if (auto v = data->readString(kQuelvaneKey, kAppPathValue)) appDir_ = *v;
    if (auto v = data->readString(kQuelvaneKey, kVersionValue)) appVersion_ = *v;
  } catch (const RegistryError&) {
    // A value of another type counts as missing.
  }
}

void WatchdogCore::EnableTrayCommands() {
  trayCommands_ = true;
  StartWatching();
}

void WatchdogCore::StartWatching() {
  if (engineSeen_) return;
  RedirectAccountsIfEnabled();
  // An engine that serves already has its sockets taken over now, not at
  // the first check: it may end before then (a retrain, a restart), and
  // the port must not be free when it does.
  if (!appDir_.empty() && s_.startWithListeners && !listeners_ && s_.isRunning("Quelvane.exe", installDir()))
    TakeOverEngineSockets();
  s_.startTimer();
}

void WatchdogCore::RedirectAccountsIfEnabled() {
  email::util::ConfigTokens settings("Quelvane.cfg,Quelvane.dat,filter.cfg");
  if (!settings.getBoolParam("POP3.Enable")) return;
  std::optional<int> port;
  try {
    port = settings.getIntParam("POP3.Port");
  } catch (const email::util::NumberFormatError&) {
  }
  Pop3Result r = RedirectPop3Accounts(RegistryFile(s_.registryPath), port);
  if (!r.ok) s_.box->show(r.message, MsgIcon::Information, MsgButtons::Ok);
}

void WatchdogCore::CheckTimerTimer() {
  if (ending_) return;
  if (!DoCheck()) ShutdownWatchdog();
}

bool WatchdogCore::DoCheck() {
  try {
    if (StartEngine()) return true;
    s_.stopTimer();
    MsgAnswer a = s_.box->show(std::string(kStartupFailedRetry), MsgIcon::Error, MsgButtons::RetryCancel);
    if (a != MsgAnswer::Retry) return false;
    bool up = DoCheck();
    if (up) s_.startTimer();
    return up;
  } catch (const std::exception&) {
    // The check goes on at the next tick: keeping the engine up is the
    // watchdog's one job.
    s_.box->show(std::string(kDoCheckException), MsgIcon::Error, MsgButtons::Ok);
    return true;
  }
}

std::string WatchdogCore::installDir() const {
  // The engine must be this installation's: without a known folder nothing
  // is started and nothing counts as running.
  return appDir_;
}

int WatchdogCore::HeldPort() const { return listeners_ ? listeners_->port() : -1; }

bool WatchdogCore::HoldListeners() {
  email::util::ConfigTokens settings("Quelvane.cfg,Quelvane.dat,filter.cfg");
  if (!settings.getBoolParam("POP3.Enable")) {
    listeners_.reset();
    return true;
  }
  email::util::NumberReading setting = email::util::readNumberSetting(settings, "POP3.Port");
  if (!setting.value) {
    // No port to open: naming one would send the user after a port that is
    // not the problem.
    listeners_.reset();
    std::string why = std::string(kNoPort) + setting.why + " (the setting: POP3.Port in [Advanced] of \"" + appDir_ +
                      "/Quelvane.cfg\"); the proxy serves on neither 127.0.0.1 nor ::1 until it is set";
    if (why != lastHoldFailure_ && s_.say) s_.say(why);
    lastHoldFailure_ = why;
    return false;
  }
  int port = *setting.value;
  if (listeners_ && listeners_->port() == port) return true;
  listeners_.reset();
  std::string why;
  listeners_ = platform::TcpListener::listenLoopback(port, kProxyBacklog, why);
  if (listeners_) {
    if (!lastHoldFailure_.empty() && s_.say)
      s_.say("the POP3 proxy's port " + std::to_string(port) +
             (lastHoldFailure_.starts_with(kNoPort) ? " is set and open" : " is free again"));
    lastHoldFailure_.clear();
    return true;
  }
  if (why != lastHoldFailure_ && s_.say)
    s_.say("the POP3 proxy's port: " + why +
           "; the proxy serves on neither 127.0.0.1 nor ::1 until it is free (tried again every 5 seconds)");
  lastHoldFailure_ = why;
  return false;
}

bool WatchdogCore::TakeOverEngineSockets() {
  if (!s_.takeEngineSockets) return false;
  email::util::ConfigTokens settings("Quelvane.cfg,Quelvane.dat,filter.cfg");
  if (!settings.getBoolParam("POP3.Enable")) return false;
  int port = -1;
  try {
    port = settings.getIntParam("POP3.Port");
  } catch (const email::util::NumberFormatError&) {
  }
  auto fds = s_.takeEngineSockets(installDir());
  if (!fds || fds->empty()) return false;
  std::string why;
  // Only the proxy's own sockets are held: loopback listeners at POP3.Port.
  listeners_ = platform::TcpListener::adoptLoopback(*fds, port, why);
  for (int fd : *fds) platform::closeDescriptor(fd);
  if (!listeners_) {
    if (s_.say) s_.say("the sockets this installation's engine handed over cannot be used: " + why);
    return false;
  }
  lastHoldFailure_.clear();
  std::string where;
  for (const auto& a : listeners_->addresses())
    where += (where.empty() ? "" : " and ") + (a.find(':') == std::string::npos ? a : "[" + a + "]") + ":" +
             std::to_string(listeners_->port());
  if (s_.say)
    s_.say("this installation's engine already serves the POP3 proxy on " + where +
           "; the watchdog now holds its sockets too and starts the next engine with them");
  return true;
}

bool WatchdogCore::StartEngine() {
  engineSeen_ = !appDir_.empty() && s_.isRunning("Quelvane.exe", installDir());
  if (engineSeen_ && s_.startWithListeners && !listeners_ && !TakeOverEngineSockets()) {
    // The engine runs without the proxy's sockets (the port was held by
    // another program, or POP3.Enable was off): once they can be opened,
    // the engine is started again with them.
    HoldListeners();
    if (listeners_) {
      s_.closeOrKill("Quelvane.exe", installDir());
      engineSeen_ = s_.isRunning("Quelvane.exe", installDir());
    }
  }
  if (!engineSeen_) {
    bool started = false;
    if (s_.startWithListeners) {
      HoldListeners();
      static const std::vector<int> none;
      started = s_.startWithListeners(installDir(), "Quelvane.exe", {std::string(common::kLaunchToken)},
                                      listeners_ ? listeners_->descriptors() : none);
    } else {
      started = s_.start(installDir(), "Quelvane.exe", {std::string(common::kLaunchToken)});
    }
    if (started) {
      s_.sleep(kStartSettleMs);
      engineSeen_ = s_.isRunning("Quelvane.exe", installDir());
    } else {
      s_.box->show(std::string(kEngineStartFailed), MsgIcon::Error, MsgButtons::Ok);
    }
  }
  return engineSeen_;
}

void WatchdogCore::ShutdownWatchdog() {
  if (ending_) return;
  ending_ = true;
  // An engine that runs before the first check (one a watchdog that has
  // gone started) ends with this one too.
  if (!engineSeen_ && !appDir_.empty()) engineSeen_ = s_.isRunning("Quelvane.exe", installDir());
  if (engineSeen_) {
    s_.stopTimer();
    s_.sleep(kShutdownWaitMs);
    if (s_.closeOrKill("Quelvane.exe", installDir()) == CloseResult::Killed) {
      engineKilled_ = true;
      std::fprintf(stderr,
                   "QV_WatchDog: Quelvane.exe did not end within %d s of the request to stop and was killed; "
                   "copies it had not yet stored are lost\n",
                   kCloseWaitMs / 1000);
    }
  }
  s_.quit();
}

bool WatchdogCore::HandleWindowMessage(const WindowMessage& m) {
  if (m.name == kStopMessage && m.wParam == 1) ShutdownWatchdog();
  return ending_;
}

void WatchdogCore::startOrSay(std::string_view name, std::string_view failure) {
  if (!s_.start(installDir(), name, {})) s_.box->show(std::string(failure), MsgIcon::Error, MsgButtons::Ok);
}

std::string WatchdogCore::NoTrayLine() const {
  std::string programs = appDir_.empty() ? "QV_Administrator and DropShelf with QV_Retrain, in the installation folder"
                                         : common::programPath(appDir_, "QV_Administrator.exe") +
                                               " and DropShelf with " + common::programPath(appDir_, "QV_Retrain.exe");
  return "no system tray available (the desktop has no tray host), so there is no tray icon; the engine is watched "
         "all the same. Open the administrator with " +
         programs + "; Ctrl-C here, SIGTERM to process " + std::to_string(platform::currentProcessId()) +
         " or \"Stop Quelvane\" in the administrator ends the watchdog and the engine";
}

void WatchdogCore::RetrainQV() { startOrSay("QV_Retrain.exe", kRetrainStartFailed); }
void WatchdogCore::StartQVAdmin() { startOrSay("QV_Administrator.exe", kAdminStartFailed); }
void WatchdogCore::StartQVConfigWiz() { startOrSay("QV_Config.exe", kConfigStartFailed); }

}  // namespace desktop
