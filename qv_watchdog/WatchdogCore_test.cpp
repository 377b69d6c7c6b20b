/*
 * Drives WatchdogCore through fake WatchdogSeams built over a temporary folder holding HKCU.reg
 * and an inst installation folder. The seams record each timer change, start, close, sleep and
 * quit into events, in order, and a ScriptedBox records each text shown and answers it from a
 * script. Each test writes the registry and Quelvane.cfg, calls FormCreate, then calls
 * CheckTimerTimer as the 5000 ms timer would, and checks the events, the box texts, the lines said
 * and the port held. The socket tests bind real loopback listeners, so a failed outside bind shows
 * that the core still holds POP3.Port.
 */
#include "qv_watchdog/WatchdogCore.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "common/LaunchToken.h"
#include "common/testing/TempDir.h"
#include "desktop_common/Pop3RegUtils.h"
#include "desktop_common/testing/ScriptedBox.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/testing/OtherUser.h"

namespace desktop {
namespace {

using testing::ScriptedBox;

class Watchdog : public ::testing::Test {
 protected:
  common::testing::TempDir dir;
  // Taken before any test runs FormCreate, which makes inst the current folder; TearDown goes back
  // to it so the next test starts from the same folder.
  std::string cwd = platform::currentDirectory();
  ScriptedBox box;
  std::vector<std::string> events;  // what the core did, in order
  // engineRunning plays the process table: isRunning reports it, a start that works sets it, and
  // closeOrKill clears it.
  bool engineRunning = false;
  bool startWorks = true;
  // What the fake closeOrKill reports; Killed makes the core count the stop as a kill.
  CloseResult closeResult = CloseResult::Ended;
  bool timerOn = false;

  void TearDown() override { platform::changeDirectory(cwd); }

  // Writes the .reg text with AppPath set to the inst subfolder and Version set to 3.4; extra goes
  // after them, so a test can add account sections. inst is created so that FormCreate can change
  // into it.
  void registry(const std::string& extra = "") {
    dir.write("HKCU.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n"
                          "\"AppPath\"=\"" + dir.file("inst") + "\"\r\n\"Version\"=\"3.4\"\r\n" + extra);
    dir.mkdir("inst");
  }

  // startWithListeners, takeEngineSockets and say stay unset here, so the core uses plain start
  // and hands down no sockets unless a test adds them.
  WatchdogSeams seams() {
    WatchdogSeams s;
    s.box = &box;
    s.registryPath = dir.file("HKCU.reg");
    s.startTimer = [this] { timerOn = true; events.push_back("timer on"); };
    s.stopTimer = [this] { timerOn = false; events.push_back("timer off"); };
    s.quit = [this] { events.push_back("quit"); };
    // Also checks that the core only ever asks about Quelvane.exe in inst.
    s.isRunning = [this](std::string_view name, const std::string& d) {
      EXPECT_EQ(name, "Quelvane.exe");
      EXPECT_EQ(d, dir.file("inst"));
      return engineRunning;
    };
    // The engine counts as stopped after any close, whether it ended or was killed.
    s.closeOrKill = [this](std::string_view name, const std::string&) {
      events.push_back("close " + std::string(name));
      engineRunning = false;
      return closeResult;
    };
    // Each argument is recorded in brackets, so an engine start reads as start, the folder, the
    // name and then the bracketed launch token.
    s.start = [this](const std::string& d, std::string_view name, const std::vector<std::string>& args) {
      std::string e = "start " + d + " " + std::string(name);
      for (const auto& a : args) e += " [" + a + "]";
      events.push_back(e);
      if (startWorks) engineRunning = true;
      return startWorks;
    };
    // Records the wait instead of waiting, so the settle and shutdown waits show up in events.
    s.sleep = [this](int ms) { events.push_back("sleep " + std::to_string(ms)); };
    s.changeDirectory = [](const std::string& d) { return platform::changeDirectory(d); };
    s.currentDirectory = [] { return platform::currentDirectory(); };
    return s;
  }
  std::string inst() { return dir.file("inst"); }
  // recordStarts: each start of the engine with sockets goes into handed
  // and the engine runs from then on.
  void recordStarts(WatchdogSeams& s, std::vector<std::vector<int>>& handed) {
    s.startWithListeners = [this, &handed](const std::string&, std::string_view, const std::vector<std::string>&,
                                           const std::vector<int>& listeners) {
      handed.push_back(listeners);
      engineRunning = true;
      return true;
    };
  }
};

TEST_F(Watchdog, StartReadsTheInstallationMovesThereAndStartsTheTimer) {
  registry();
  WatchdogCore core(seams());
  core.FormCreate();
  EXPECT_EQ(core.AppDir(), inst());
  EXPECT_EQ(core.AppVersion(), "3.4");
  EXPECT_EQ(platform::currentDirectory(), inst());
  EXPECT_TRUE(core.TrayCommandsEnabled());
  EXPECT_EQ(events, std::vector<std::string>{"timer on"});  // the first check comes with the timer
  EXPECT_TRUE(box.shown.empty());
}

// Events are cleared after FormCreate so that its timer on is not counted. The first check starts
// the engine with the launch token and waits kStartSettleMs; the next check, with the engine
// running, records nothing.
TEST_F(Watchdog, TheEngineIsStartedWithTheLaunchTokenOnceAndThenOnlyLookedAt) {
  registry();
  WatchdogCore core(seams());
  core.FormCreate();
  events.clear();
  core.CheckTimerTimer();
  EXPECT_EQ(events, (std::vector<std::string>{"start " + inst() + " Quelvane.exe [Qv+-L.~x]", "sleep 1000"}));
  EXPECT_TRUE(core.EngineSeen());
  events.clear();
  core.CheckTimerTimer();
  EXPECT_TRUE(events.empty());
  // An engine that ended (a retrain, "qv.restart") is started at the next check.
  engineRunning = false;
  core.CheckTimerTimer();
  EXPECT_EQ(events.front(), "start " + inst() + " Quelvane.exe [Qv+-L.~x]");
}

// Answers are used in order: Ok closes kEngineStartFailed and Retry answers kStartupFailedRetry.
// onShow runs while a text is shown; at the question it saves timerOn and makes start succeed, so
// the Retry brings the engine up.
TEST_F(Watchdog, AFailedStartAsksWithTheTimerStoppedAndARetryGoesOn) {
  registry();
  WatchdogCore core(seams());
  core.FormCreate();
  startWorks = false;
  bool timerDuringQuestion = true;
  box.onShow = [&] {
    if (box.shown.back().starts_with("The startup")) {
      timerDuringQuestion = timerOn;
      startWorks = true;  // the user fixed it before choosing Retry
    }
  };
  box.answers = {MsgAnswer::Ok, MsgAnswer::Retry};
  core.CheckTimerTimer();
  EXPECT_EQ(box.shown, (std::vector<std::string>{std::string(kEngineStartFailed), std::string(kStartupFailedRetry)}));
  EXPECT_FALSE(timerDuringQuestion);
  EXPECT_TRUE(timerOn);
  EXPECT_TRUE(core.EngineSeen());
  EXPECT_FALSE(core.Ending());
}

// No answers are scripted. The failed start leads to both texts and then to the end: the timer is
// off, quit comes last, and nothing is closed because the engine was never seen.
TEST_F(Watchdog, CancelEndsTheWatchdogWithoutTouchingAnEngineItNeverSaw) {
  registry();
  WatchdogCore core(seams());
  core.FormCreate();
  startWorks = false;
  events.clear();
  core.CheckTimerTimer();
  EXPECT_EQ(box.shown.size(), 2u);
  EXPECT_TRUE(core.Ending());
  EXPECT_FALSE(timerOn);
  EXPECT_EQ(events.back(), "quit");
  for (const auto& e : events) EXPECT_EQ(e.find("close"), std::string::npos) << e;
}

// Covers an empty registry file, which leaves AppDir empty, and an AppPath that names a folder
// that does not exist. box.shown and events are cleared each round because the fixture's box and
// log are shared.
TEST_F(Watchdog, WithoutAnInstallationFolderNothingIsStartedAndTheFailureShowsAtOnce) {
  for (bool keyMissing : {true, false}) {
    events.clear();
    box.shown.clear();
    if (keyMissing)
      dir.write("HKCU.reg", "");
    else
      dir.write("HKCU.reg", "[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n\"AppPath\"=\"" + dir.file("gone") + "\"\r\n");
    WatchdogSeams s = seams();
    s.isRunning = [](std::string_view, const std::string&) { return false; };
    // Any start made here goes to the real seam, in a folder without the program.
    s.start = [this](const std::string& d, std::string_view name, const std::vector<std::string>& args) {
      events.push_back("start");
      return RealWatchdogSeams().start(d, name, args);
    };
    WatchdogCore core(s);
    core.FormCreate();
    EXPECT_EQ(core.AppDir(), keyMissing ? "" : dir.file("gone"));
    core.CheckTimerTimer();
    ASSERT_GE(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0], kEngineStartFailed);
    EXPECT_TRUE(core.Ending());
  }
}

// engineRunning is set before FormCreate, so the first check only sees the engine and starts
// nothing. The expected order is timer off, the kShutdownWaitMs wait, the close, then quit.
TEST_F(Watchdog, ShutdownStopsASeenEngineAfterTwoSeconds) {
  registry();
  engineRunning = true;
  WatchdogCore core(seams());
  core.FormCreate();
  core.CheckTimerTimer();
  events.clear();
  core.ShutdownWatchdog();
  EXPECT_EQ(events, (std::vector<std::string>{"timer off", "sleep 2000", "close Quelvane.exe", "quit"}));
  EXPECT_FALSE(core.EngineKilled());
}

TEST_F(Watchdog, AnEngineThatHadToBeKilledIsRemembered) {
  registry();
  engineRunning = true;
  closeResult = CloseResult::Killed;
  WatchdogCore core(seams());
  core.FormCreate();
  core.CheckTimerTimer();
  core.ShutdownWatchdog();
  EXPECT_TRUE(core.EngineKilled());
}

// A wParam of 0 and a different message name with wParam 1 are both ignored; only QVMsgConst with
// 1 ends it.
TEST_F(Watchdog, OnlyTheStopMessageWithWParamOneEndsIt) {
  registry();
  WatchdogCore core(seams());
  core.FormCreate();
  EXPECT_FALSE(core.HandleWindowMessage({"QVMsgConst", 0, 0}));
  EXPECT_FALSE(core.HandleWindowMessage({"Other", 1, 0}));
  EXPECT_FALSE(core.Ending());
  EXPECT_TRUE(core.HandleWindowMessage({"QVMsgConst", 1, 0}));
  EXPECT_EQ(events.back(), "quit");
}

// Each tray command starts its own program in inst with no arguments. When start fails, each shows
// its own text and the watchdog keeps running.
TEST_F(Watchdog, TrayCommandsStartTheirProgramsOrSaySo) {
  registry();
  WatchdogCore core(seams());
  core.FormCreate();
  events.clear();
  core.RetrainQV();
  core.StartQVAdmin();
  core.StartQVConfigWiz();
  EXPECT_EQ(events, (std::vector<std::string>{"start " + inst() + " QV_Retrain.exe", "start " + inst() + " QV_Administrator.exe",
                                              "start " + inst() + " QV_Config.exe"}));
  EXPECT_TRUE(box.shown.empty());
  startWorks = false;
  core.RetrainQV();
  core.StartQVAdmin();
  core.StartQVConfigWiz();
  EXPECT_EQ(box.shown, (std::vector<std::string>{"Could not start Drop Shelf!", "Could not start the Administrator!",
                                                 "Could not start Configuration Wizard!"}));
  EXPECT_FALSE(core.Ending());
}

// isRunning throws; the check shows kDoCheckException instead of letting the exception escape, and
// the watchdog does not end.
TEST_F(Watchdog, AnErrorDuringTheCheckIsShownAndCheckingGoesOn) {
  registry();
  WatchdogSeams s = seams();
  s.isRunning = [](std::string_view, const std::string&) -> bool { throw std::runtime_error("proc"); };
  WatchdogCore core(s);
  core.FormCreate();
  core.CheckTimerTimer();
  EXPECT_EQ(box.shown, std::vector<std::string>{"Exception Caught in DoCheck"});
  EXPECT_FALSE(core.Ending());
}

// The accounts are redirected when the engine would run its proxy.
TEST_F(Watchdog, RedirectFollowsTheEnginesReadingOfPop3Enable) {
  const std::string acct = std::string(kAccountsKey) + "\\00000001";
  struct Case {
    const char* line;  // the POP3.Enable line, "" for none
    bool redirected;
  };
  // Off: no, No, a missing line and an empty value. On: yes, Yes, 1 and true. On means the server
  // becomes localhost, the user name becomes user!server, and the port becomes POP3.Port, here
  // 1110.
  for (const Case& c : {Case{"POP3.Enable=no", false}, Case{"POP3.Enable=No", false}, Case{"", false},
                        Case{"POP3.Enable=", false}, Case{"POP3.Enable=yes", true}, Case{"POP3.Enable=Yes", true},
                        Case{"POP3.Enable=1", true}, Case{"POP3.Enable=true", true}}) {
    // Rewritten each round, so a redirection made in one round does not carry into the next.
    registry("\r\n[HKEY_CURRENT_USER\\" + acct.substr(1) + "]\r\n\"POP3 Server\"=\"pop.x.org\"\r\n\"POP3 User Name\"=\"u\"\r\n");
    dir.write("inst/Quelvane.cfg", std::string("[Advanced]\nPOP3.Port=1110\n") + c.line + "\n");
    WatchdogCore core(seams());
    core.FormCreate();
    platform::changeDirectory(cwd);
    // Read back from disk, so the check sees what the core wrote to the file.
    RegistryData d = *RegistryFile(dir.file("HKCU.reg")).read();
    EXPECT_EQ(d.readString(acct, "POP3 Server"), c.redirected ? "localhost" : "pop.x.org") << c.line;
    if (c.redirected) {
      EXPECT_EQ(d.readString(acct, "POP3 User Name"), "u!pop.x.org");
      EXPECT_EQ(d.readDword(acct, "POP3 Port"), 1110u);
    }
    EXPECT_TRUE(box.shown.empty()) << c.line;
  }
}

// POP3.Enable is on but the registry has no account section: StoreNotFoundMessage is shown and the
// timer still starts.
TEST_F(Watchdog, AMissingAccountStoreIsSaidAndWatchingGoesOn) {
  registry();
  dir.write("inst/Quelvane.cfg", "[Advanced]\nPOP3.Enable=yes\n");
  WatchdogCore core(seams());
  core.FormCreate();
  EXPECT_EQ(box.shown, std::vector<std::string>{StoreNotFoundMessage()});
  EXPECT_TRUE(timerOn);
}

// freePort: a port free on both loopback addresses a moment ago.
int freePort() {
  std::string err;
  // Port 0 lets the system pick a port. The listener closes when l leaves scope, so another
  // program could take the port before the test uses it; -1 comes back when listening fails.
  auto l = platform::TcpListener::listenLoopback(0, 1, err);
  return l ? l->port() : -1;
}

TEST_F(Watchdog, TheProxysSocketsAreOpenedOnceAndHandedToEveryEngineItStarts) {
  registry();
  int port = freePort();
  ASSERT_GT(port, 0);
  dir.write("inst/Quelvane.cfg", "[Advanced]\nPOP3.Enable=yes\nPOP3.Port=" + std::to_string(port) + "\n");
  std::vector<std::vector<int>> handed;
  auto s = seams();
  s.startWithListeners = [&](const std::string&, std::string_view, const std::vector<std::string>& args,
                             const std::vector<int>& listeners) {
    EXPECT_EQ(args, std::vector<std::string>{std::string(common::kLaunchToken)});
    handed.push_back(listeners);
    engineRunning = true;
    return true;
  };
  WatchdogCore core(s);
  core.FormCreate();
  // Each round, the check starts the engine and the engine then ends. Three rounds plus the check
  // after the loop make four starts.
  for (int restart = 0; restart < 3; ++restart) {
    core.CheckTimerTimer();
    // Between two engines the port stays held: nobody else can bind it.
    engineRunning = false;
    std::string err;
    EXPECT_FALSE(platform::TcpListener::listenLoopback(port, 1, err));
    EXPECT_NE(err.find(":" + std::to_string(port) + " is held by "), std::string::npos) << err;
  }
  core.CheckTimerTimer();
  ASSERT_EQ(handed.size(), 4u);
  // The same two sockets each time (127.0.0.1 and ::1), on POP3.Port.
  EXPECT_EQ(handed[0].size(), 2u);
  for (const auto& h : handed) EXPECT_EQ(h, handed[0]);
  EXPECT_EQ(core.HeldPort(), port);

  // POP3.Enable off: the next start closes them.
  dir.write("inst/Quelvane.cfg", "[Advanced]\nPOP3.Enable=no\nPOP3.Port=" + std::to_string(port) + "\n");
  engineRunning = false;
  core.CheckTimerTimer();
  EXPECT_TRUE(handed.back().empty());
  EXPECT_EQ(core.HeldPort(), -1);
  std::string err;
  EXPECT_TRUE(platform::TcpListener::listenLoopback(port, 1, err)) << err;
}

TEST_F(Watchdog, APortAnotherProgramHoldsIsSaidOnceAndTakenWhenFree) {
  registry();
  int port = freePort();
  ASSERT_GT(port, 0);
  dir.write("inst/Quelvane.cfg", "[Advanced]\nPOP3.Enable=yes\nPOP3.Port=" + std::to_string(port) + "\n");
  std::vector<std::vector<int>> handed;
  std::vector<std::string> said;
  auto s = seams();
  recordStarts(s, handed);
  s.say = [&](const std::string& line) { said.push_back(line); };
  WatchdogCore core(s);
  core.FormCreate();
  {
    // Another program holds [::1]:port, as the nobody user when the tests run as root. While it
    // does, the core cannot hold both addresses.
    platform::testing::ListenerAsUser other(platform::testing::runningAsRoot() ? long(platform::testing::kNobody) : -1,
                                            "::1", port);
    ASSERT_TRUE(other.held());
    // Two checks, but the engine is started only once and the failure is said only once.
    core.CheckTimerTimer();
    core.CheckTimerTimer();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(handed[0].empty());  // started without sockets, told so
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("[::1]:" + std::to_string(port) + " is held by user id "), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("serves on neither"), std::string::npos) << said[0];
  }
  // Free again: the sockets are taken and the engine started again with them.
  core.CheckTimerTimer();
  EXPECT_NE(std::find(events.begin(), events.end(), "close Quelvane.exe"), events.end());
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1].size(), 2u);
  EXPECT_EQ(core.HeldPort(), port);
}

TEST_F(Watchdog, WithoutAPortTheProxyIsSaidToHaveNoneAndWhichFileHoldsTheSetting) {
  registry();
  // Lines the engine does not take as a port: a blank before "=" (another
  // key), a value that begins with a blank (no number).
  for (const char* line : {"POP3.Port = 15121", "POP3.Port= 15122"}) {
    dir.write("inst/Quelvane.cfg", std::string("[Advanced]\nPOP3.Enable=yes\n") + line + "\n");
    std::vector<std::vector<int>> handed;
    std::vector<std::string> said;
    auto s = seams();
    recordStarts(s, handed);
    s.say = [&](const std::string& line) { said.push_back(line); };
    WatchdogCore core(s);
    core.FormCreate();
    core.CheckTimerTimer();
    core.CheckTimerTimer();
    ASSERT_EQ(handed.size(), 1u) << line;
    EXPECT_TRUE(handed[0].empty());
    ASSERT_EQ(said.size(), 1u) << line;  // said once
    // The message begins with its cause and names the line as written and the file path; it shows
    // no -1 and no range error.
    EXPECT_EQ(said[0].find("the POP3 proxy has no port: POP3.Port is "), 0u) << said[0];
    EXPECT_NE(said[0].find("\"" + std::string(line) + "\" (Quelvane.cfg line 3)"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("[Advanced] of \"" + dir.file("inst") + "/Quelvane.cfg\""), std::string::npos) << said[0];
    EXPECT_EQ(said[0].find("port -1"), std::string::npos) << said[0];
    EXPECT_EQ(said[0].find("out of range"), std::string::npos) << said[0];
    // Stops the engine because the fixture is shared, so the next round's check starts a fresh
    // one.
    engineRunning = false;
  }
}

TEST_F(Watchdog, AWatchdogStartedWhileItsEngineServesTakesOverItsSocketsWithoutClosingThem) {
  registry();
  std::string err;
  // Stands for the running engine's own listeners; the core receives dup copies, and the engine's
  // sockets stay its own.
  auto engineSockets = platform::TcpListener::listenLoopback(0, 5, err);
  ASSERT_TRUE(engineSockets) << err;
  int port = engineSockets->port();
  dir.write("inst/Quelvane.cfg", "[Advanced]\nPOP3.Enable=yes\nPOP3.Port=" + std::to_string(port) + "\n");
  std::vector<std::vector<int>> handed;
  std::vector<std::string> said, asked;
  auto s = seams();
  recordStarts(s, handed);
  s.takeEngineSockets = [&](const std::string& d) -> std::optional<std::vector<int>> {
    asked.push_back(d);
    // Once the engine's sockets are reset the engine is gone, so no engine answers.
    if (!engineSockets) return std::nullopt;
    std::vector<int> copies;
    for (int fd : engineSockets->descriptors()) copies.push_back(::dup(fd));
    return copies;
  };
  s.say = [&](const std::string& line) { said.push_back(line); };
  // With the engine running, StartWatching takes the sockets during FormCreate; the two checks
  // that follow neither start nor close it.
  engineRunning = true;  // a watchdog that has gone started it
  WatchdogCore core(s);
  core.FormCreate();
  core.CheckTimerTimer();
  core.CheckTimerTimer();
  // Asked once; the engine runs on untouched, and its own engine is named,
  // not a holder of the port.
  EXPECT_EQ(asked, std::vector<std::string>{inst()});
  EXPECT_TRUE(handed.empty());
  for (const auto& e : events) EXPECT_EQ(e.find("close"), std::string::npos) << e;
  EXPECT_EQ(core.HeldPort(), port);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("this installation's engine already serves the POP3 proxy on 127.0.0.1:" +
                         std::to_string(port) + " and [::1]:" + std::to_string(port)),
            std::string::npos)
      << said[0];
  // The engine ends: the port stays held, and the next engine gets it.
  engineSockets.reset();
  engineRunning = false;
  EXPECT_FALSE(platform::TcpListener::listenLoopback(port, 1, err));
  core.CheckTimerTimer();
  ASSERT_EQ(handed.size(), 1u);
  ASSERT_EQ(handed[0].size(), 2u);
  auto served = platform::TcpListener::adopt(handed[0], err);
  ASSERT_TRUE(served) << err;
  EXPECT_EQ(served->port(), port);
  // Handing the sockets to the new engine adds no line.
  EXPECT_EQ(said.size(), 1u);
}

// The takeover happens in FormCreate, before any CheckTimerTimer, so an engine that ends early
// still leaves the port held.
TEST_F(Watchdog, AWatchdogStartedWhileItsEngineServesHoldsItsSocketsBeforeItsFirstCheck) {
  registry();
  std::string err;
  auto engineSockets = platform::TcpListener::listenLoopback(0, 5, err);
  ASSERT_TRUE(engineSockets) << err;
  int port = engineSockets->port();
  dir.write("inst/Quelvane.cfg", "[Advanced]\nPOP3.Enable=yes\nPOP3.Port=" + std::to_string(port) + "\n");
  auto s = seams();
  s.startWithListeners = [&](const std::string&, std::string_view, const std::vector<std::string>&,
                             const std::vector<int>&) { return true; };
  s.takeEngineSockets = [&](const std::string&) -> std::optional<std::vector<int>> {
    std::vector<int> copies;
    for (int fd : engineSockets->descriptors()) copies.push_back(::dup(fd));
    return copies;
  };
  engineRunning = true;
  WatchdogCore core(s);
  core.FormCreate();
  // The engine ends before the first check: the port is held all the same.
  EXPECT_EQ(core.HeldPort(), port);
  engineSockets.reset();
  engineRunning = false;
  EXPECT_FALSE(platform::TcpListener::listenLoopback(port, 1, err));
}

TEST_F(Watchdog, OnlyLoopbackListenersAtTheProxysPortAreTakenOver) {
  registry();
  int port = freePort();
  ASSERT_GT(port, 0);
  dir.write("inst/Quelvane.cfg", "[Advanced]\nPOP3.Enable=yes\nPOP3.Port=" + std::to_string(port) + "\n");
  std::string err;
  struct Case {
    const char* name;
    std::function<std::vector<int>()> make;  // descriptors owned by the case
  };
  std::vector<std::unique_ptr<platform::TcpListener>> keep;
  std::vector<int> own;
  auto listener = [&](std::unique_ptr<platform::TcpListener> l) {
    EXPECT_TRUE(l) << err;
    if (!l) return std::vector<int>{};
    std::vector<int> fds = l->descriptors();
    keep.push_back(std::move(l));
    return fds;
  };
  // Builds an IPv4 address at POP3.Port; only the AF_INET socket is bound, and only stream sockets
  // listen, so addr is unused for the local socket.
  auto rawSocket = [&](int family, int type, const char* addr) {
    int fd = ::socket(family, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, addr, &a.sin_addr);
    if (family == AF_INET) {
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    if (type == SOCK_STREAM) ::listen(fd, 1);
    own.push_back(fd);
    return std::vector<int>{fd};
  };
  // Each case fails in one way: the wrong loopback address, the wrong port, a datagram socket, a
  // local socket, or no ::1 at all.
  Case cases[] = {
      {"another loopback address", [&] { return listener(platform::TcpListener::listenOn("127.0.0.2", port, 1, err)); }},
      {"another port", [&] { return listener(platform::TcpListener::listenLoopback(0, 1, err)); }},
      {"a datagram socket", [&] { return rawSocket(AF_INET, SOCK_DGRAM, "127.0.0.1"); }},
      {"a local socket", [&] { return rawSocket(AF_UNIX, SOCK_STREAM, ""); }},
      {"the proxy's address twice",
       [&] {
         auto fds = listener(platform::TcpListener::listenOn("127.0.0.1", port, 1, err));
         fds.push_back(fds.at(0));
         return fds;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> given = c.make();
    std::vector<std::string> said;
    auto s = seams();
    s.startWithListeners = [&](const std::string&, std::string_view, const std::vector<std::string>&,
                               const std::vector<int>&) { return true; };
    s.takeEngineSockets = [&](const std::string&) -> std::optional<std::vector<int>> {
      std::vector<int> copies;
      for (int fd : given) copies.push_back(::dup(fd));
      return copies;
    };
    s.say = [&](const std::string& line) { said.push_back(line); };
    engineRunning = true;
    WatchdogCore core(s);
    core.FormCreate();
    // Nothing from a case that fails is held, and the refusal is said once.
    EXPECT_EQ(core.HeldPort(), -1);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("cannot be used"), std::string::npos) << said[0];
    // Closes each case's sockets so that the port is free for the next case.
    keep.clear();
    for (int fd : own) ::close(fd);
    own.clear();
  }
}

TEST_F(Watchdog, AnEngineWithoutSocketsToHandOverIsStartedAgainWithTheWatchdogsOwn) {
  registry();
  int port = freePort();
  ASSERT_GT(port, 0);
  dir.write("inst/Quelvane.cfg", "[Advanced]\nPOP3.Enable=yes\nPOP3.Port=" + std::to_string(port) + "\n");
  std::vector<std::vector<int>> handed;
  auto s = seams();
  recordStarts(s, handed);
  // The engine answers with an empty list. At the first check the core holds its own sockets,
  // closes the engine and starts it again with two.
  s.takeEngineSockets = [](const std::string&) { return std::optional<std::vector<int>>(std::vector<int>{}); };
  engineRunning = true;
  WatchdogCore core(s);
  core.FormCreate();
  core.CheckTimerTimer();
  EXPECT_NE(std::find(events.begin(), events.end(), "close Quelvane.exe"), events.end());
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].size(), 2u);
  EXPECT_EQ(core.HeldPort(), port);
}

// A stop that comes before any check still closes an engine that was running when the watchdog
// started.
TEST_F(Watchdog, AStopBeforeTheFirstCheckEndsAnEngineThatRuns) {
  registry();
  engineRunning = true;
  WatchdogCore core(seams());
  core.FormCreate();
  core.ShutdownWatchdog();
  EXPECT_NE(std::find(events.begin(), events.end(), "close Quelvane.exe"), events.end());
  EXPECT_EQ(events.back(), "quit");
}

TEST_F(Watchdog, WithoutATrayItSaysHowToOpenTheProgramsAndHowToStop) {
  registry();
  WatchdogCore core(seams());
  core.FormCreate();
  std::string line = core.NoTrayLine();
  // One line with no newline, naming the tray's absence, the administrator and retrain paths under
  // inst, and both ways to stop.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  for (std::string part : {std::string("no system tray available"), inst() + "/QV_Administrator",
                           inst() + "/QV_Retrain", std::string("Ctrl-C"), std::string("SIGTERM"),
                           std::string("ends the watchdog and the engine")})
    EXPECT_NE(line.find(part), std::string::npos) << part << " in: " << line;
}

}  // namespace
}  // namespace desktop
