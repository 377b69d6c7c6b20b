/*
 * Drives TfrmMain in a temporary runtime folder with a registry file that names an inst folder and
 * version 3.4. The seams replace process checks, starts and sleeps with recorders, so no real
 * program runs and quits are counted. send delivers a window message from a second thread while
 * the test thread pumps Qt events, because the form's server answers only from the event loop. The
 * tests cover the menu and timer, the stop message, peers that flood or never finish a line, stale
 * and live endpoints, one endpoint per installation, and the about box.
 */
#include "qv_watchdog/QVWatchDog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "common/testing/TempDir.h"
#include "desktop_common/forms/FitText.h"
#include "desktop_common/testing/Screenshots.h"
#include "desktop_common/testing/ScriptedBox.h"
#include "platform/Files.h"
#include "platform/LocalSocket.h"
#include "qv_watchdog/AboutU.h"

namespace desktop {
namespace {

// SetUp points XDG_RUNTIME_DIR at dir, so WindowEndpoint paths fall inside it; the stale-endpoint
// test relies on that prefix.
class WatchdogForm : public ::testing::Test {
 protected:
  common::testing::TempDir dir;
  // The current directory is captured at construction, before FormCreate moves into inst; TearDown
  // restores it.
  std::string cwd = platform::currentDirectory();
  testing::ScriptedBox box;
  int quits = 0;
  std::vector<std::string> started;

  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1);
    dir.mkdir("inst");
    // Registry text with CRLF line ends: AppPath names inst and Version is 3.4, the value the
    // about test expects.
    dir.write("HKCU.reg", "[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n\"AppPath\"=\"" + dir.file("inst") +
                              "\"\r\n\"Version\"=\"3.4\"\r\n");
  }
  void TearDown() override { platform::changeDirectory(cwd); }

  WatchdogSeams seams() {
    WatchdogSeams s = RealWatchdogSeams();
    s.registryPath = dir.file("HKCU.reg");
    s.quit = [this] { ++quits; };
    // Every program counts as running, so a check starts no engine, and shutdown finds one to
    // close; closeOrKill reports Ended, so nothing is killed.
    s.isRunning = [](std::string_view, const std::string&) { return true; };
    s.closeOrKill = [](std::string_view, const std::string&) { return CloseResult::Ended; };
    s.start = [this](const std::string&, std::string_view name, const std::vector<std::string>&) {
      started.emplace_back(name);
      return true;
    };
    // Sleeps do nothing, so the settle and shutdown waits cost no time.
    s.sleep = [](int) {};
    return s;
  }

  // send delivers a window message from another thread while this one runs
  // the form's events.
  SendResult send(long wParam) {
    std::atomic<bool> done{false};
    // r is written by the thread and read only after join.
    SendResult r = SendResult::NotFound;
    std::thread t([&] {
      r = SendWindowMessage("TfrmMain", "Quelvane", "QVMsgConst", wParam, 0, 10000);
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    t.join();
    return r;
  }
};

TEST_F(WatchdogForm, TheHiddenFormCarriesTheTrayMenuAndTimer) {
  TfrmMain frm(seams(), box);
  EXPECT_EQ(frm.windowTitle(), "Quelvane");
  auto* admin = frm.findChild<QAction*>("miStartAdmin");
  auto* wiz = frm.findChild<QAction*>("miConfigWiz");
  auto* about = frm.findChild<QAction*>("miAbout");
  auto* exit = frm.findChild<QAction*>("miExit");
  ASSERT_TRUE(admin && wiz && about && exit);
  EXPECT_EQ(admin->text(), "Start Administrator");
  EXPECT_EQ(admin->statusTip(), "Start Quelvane's Configuration Tool");
  EXPECT_EQ(wiz->text(), "Configuration Wizard");
  EXPECT_EQ(wiz->statusTip(), "Run Configuration Wizard");
  EXPECT_EQ(about->text(), "About");
  EXPECT_EQ(exit->text(), "Exit");
  EXPECT_EQ(exit->statusTip(), "Exit Quelvane");
  EXPECT_FALSE(admin->isEnabled());
  EXPECT_FALSE(wiz->isEnabled());
  auto* tray = frm.findChild<QSystemTrayIcon*>("CoolTrayIcon1");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->toolTip(), "Quelvane");
  auto* timer = frm.findChild<QTimer*>("CheckTimer");
  ASSERT_TRUE(timer);
  // This is the value of kCheckIntervalMs.
  EXPECT_EQ(timer->interval(), 5000);
  EXPECT_FALSE(timer->isActive());

  frm.FormCreate();
  EXPECT_TRUE(admin->isEnabled());
  EXPECT_TRUE(wiz->isEnabled());
  EXPECT_TRUE(timer->isActive());
  EXPECT_FALSE(frm.isVisible());
  // The core changed into AppPath, the inst folder written in SetUp.
  EXPECT_EQ(platform::currentDirectory(), dir.file("inst"));

  // A click on the icon starts the DropShelf; the menu starts the others.
  frm.CoolTrayIcon1Click(QSystemTrayIcon::Trigger);
  admin->trigger();
  wiz->trigger();
  // The order follows the calls: the tray click first, then the administrator, then the wizard.
  EXPECT_EQ(started, (std::vector<std::string>{"QV_Retrain.exe", "QV_Administrator.exe", "QV_Config.exe"}));
}

TEST_F(WatchdogForm, TheStopMessageIsAnsweredAfterTheShutdownAndWParamZeroIsIgnored) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  // The check sees the engine running because isRunning always returns true.
  frm.CheckTimerTimer();  // the engine is seen running
  EXPECT_TRUE(frm.core().EngineSeen());
  // wParam 0 is answered but stops nothing; the core acts only on wParam 1.
  EXPECT_EQ(send(0), SendResult::Handled);
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(frm.core().Ending());
  EXPECT_EQ(send(1), SendResult::Handled);
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(frm.core().Ending());
  // The shutdown stopped the timer because an engine had been seen.
  EXPECT_FALSE(frm.findChild<QTimer*>("CheckTimer")->isActive());
}

TEST_F(WatchdogForm, APeerThatNeverEndsItsLineOrNeverSpeaksHoldsNobody) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  const std::string path = WindowEndpoint("TfrmMain", "Quelvane");
  // This peer connects and never writes; the form must not wait on it.
  auto silent = platform::LocalConnection::connect(path, 5000);
  ASSERT_TRUE(silent);
  auto endless = platform::LocalConnection::connect(path, 5000);
  ASSERT_TRUE(endless);
  std::atomic<bool> done{false};
  std::optional<std::string> answer;
  std::thread t([&] {
    // 1 << 20 is 1,048,576 bytes of 'x' with no newline. Past 256 unread bytes the form aborts, so
    // the read gets no line.
    endless->writeAll(std::string(1 << 20, 'x'), 20000);
    answer = endless->readLine(256, 20000);
    done = true;
  });
  const auto start = std::chrono::steady_clock::now();
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  t.join();
  // Both peers together must be handled within 20 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(answer) << "a line without end is cut off unanswered";
  EXPECT_EQ(quits, 0);
  // After both peers, the stop message still reaches the form.
  EXPECT_EQ(send(1), SendResult::Handled);
  EXPECT_EQ(quits, 1);
}

TEST_F(WatchdogForm, APeerThatSendsWithoutReadingTheRepliesIsDropped) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  auto flood = platform::LocalConnection::connect(WindowEndpoint("TfrmMain", "Quelvane"), 5000);
  ASSERT_TRUE(flood);
  std::string lines;
  // 200000 two-byte lines make 400000 bytes. Each line is answered, but this peer never reads, so
  // a reply that stays unwritten for 1000 ms gets it dropped.
  for (int i = 0; i < 200000; ++i) lines += "x\n";
  std::atomic<bool> done{false};
  std::thread t([&] {
    flood->writeAll(lines, 60000);
    done = true;
  });
  const auto start = std::chrono::steady_clock::now();
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(send(1), SendResult::Handled);
  EXPECT_EQ(quits, 1);
}

TEST_F(WatchdogForm, AStaleEndpointFromAKilledWatchdogIsTakenOver) {
  std::string path = WindowEndpoint("TfrmMain", "Quelvane");
  // An ordinary file is written at the endpoint's path, relative to dir (the prefix and its slash
  // removed). Nothing answers there, so FormCreate listens anyway.
  dir.write(path.substr(dir.str().size() + 1), "");  // left behind
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  EXPECT_EQ(send(0), SendResult::Handled);
}

TEST_F(WatchdogForm, ALiveEndpointIsLeftToTheWatchdogThatAnswersOnIt) {
  // Another watchdog of this installation listens there (started under a
  // second name of the program file, which the single-instance guard, keyed
  // to the program's path, does not see).
  std::string path = WindowEndpoint("TfrmMain", "Quelvane");
  std::string err;
  // The listener exists before the form, so the path is taken and answering.
  auto other = platform::LocalListener::listen(path, err);
  ASSERT_TRUE(other) << err;
  TfrmMain frm(seams(), box);
  ::testing::internal::CaptureStderr();
  frm.FormCreate();
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("another watchdog answers on the stop endpoint " + path), std::string::npos) << said;
  // A stop request still reaches the other watchdog.
  std::thread t([&] {
    auto c = platform::LocalConnection::connect(path, 2000);
    if (c) c->writeAll("QVMsgConst 1 0\n", 2000);
  });
  bool reached = false;
  // There are up to three accepts of 2000 ms each; each accepted connection gets 500 ms to deliver
  // a line of at most 64 bytes.
  for (int i = 0; i < 3 && !reached; ++i)
    if (auto a = other->accept(2000)) reached = a->readLine(64, 500) == std::optional<std::string>("QVMsgConst 1 0");
  t.join();
  EXPECT_TRUE(reached);
}

TEST_F(WatchdogForm, EachInstallationHasItsOwnStopEndpoint) {
  // A watchdog of another installation of the same user is not stopped by
  // this installation's administrator.
  dir.mkdir("other");
  std::string err;
  // WindowEndpointOf takes the folder explicitly, so another folder gives another path.
  std::string otherPath = WindowEndpointOf("TfrmMain", "Quelvane", dir.file("other"));
  auto otherInstallation = platform::LocalListener::listen(otherPath, err);
  ASSERT_TRUE(otherInstallation) << err;
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  frm.CheckTimerTimer();
  EXPECT_EQ(send(1), SendResult::Handled);
  EXPECT_EQ(quits, 1);
  // accept(0) returns nothing: the stop went only to this installation's endpoint.
  EXPECT_FALSE(otherInstallation->accept(0));
  // The other installation's endpoint is still its own.
  auto c = platform::LocalConnection::connect(otherPath, 2000);
  ASSERT_TRUE(c);
  // A fresh connection proves the other listener still works.
  EXPECT_TRUE(otherInstallation->accept(2000));
}

TEST_F(WatchdogForm, TheAboutBoxShowsTheVersionAndClosingItLeavesTheWatchdog) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  QString shownVersion;
  // runAbout is replaced by a lambda that builds the real dialog and checks its contents.
  frm.runAbout = [&](const QString& v) {
    shownVersion = v;
    TfrmAbout about(v, &frm);
    EXPECT_EQ(about.windowTitle(), "About Quelvane");
    EXPECT_TRUE(about.windowFlags() & Qt::Tool);
    EXPECT_EQ(about.findChild<QLabel*>("lblVersion")->text(), "3.4");
    EXPECT_EQ(about.findChild<QLabel*>("link")->text(), kProductSite);
    EXPECT_TRUE(about.findChild<QLabel*>("link")->font().underline());
    // The zero-delay timer runs the click inside exec's event loop; a click made before exec would
    // run with no dialog loop to close.
    QTimer::singleShot(0, &about, [&] { QTest::mouseClick(about.findChild<QPushButton*>("btnOK"), Qt::LeftButton); });
    // OK is wired to accept, so exec returns Accepted.
    EXPECT_EQ(about.exec(), QDialog::Accepted);
  };
  frm.findChild<QAction*>("miAbout")->trigger();
  EXPECT_EQ(shownVersion, "3.4");
  EXPECT_EQ(quits, 0);
  // Closing the box leaves the watchdog running.
  EXPECT_FALSE(frm.core().Ending());
}

TEST_F(WatchdogForm, TheAboutBoxShowsItsWholeTextsAndCannotBeMaximised) {
  const QFont original = QApplication::font();
  // The application font is checked along with two sizes of DejaVu Sans. An empty join means
  // CutTexts found no text in the dialog.
  for (const QFont& font : {QApplication::font(), QFont("DejaVu Sans", 9), QFont("DejaVu Sans", 12)}) {
    QApplication::setFont(font);
    TfrmAbout about("3.40", nullptr);
    about.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(CutTexts(&about).join(" | ").toStdString(), "") << font.toString().toStdString();
    // Equal minimum and maximum sizes come from the layout's fixed-size constraint.
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(about.windowTitle(), "About Quelvane");
  }
  // The application font is restored so later tests draw with it.
  QApplication::setFont(original);
}

// The About box drawn into the build folder (screenshots/) as this screen
// shows it, in the platform's font and a larger one, every text whole.
TEST_F(WatchdogForm, TheAboutBoxIsDrawnIntoTheBuildFolder) {
  // ForEachShotFont calls the lambda for each font with a tag that is appended to the shot's name;
  // each SaveShot is expected to return an empty string.
  testing::ForEachShotFont([&](const QFont& font, const QString& tag) {
    TfrmAbout about("3.40", nullptr);
    about.show();
    EXPECT_EQ(CutTexts(&about).join(" | ").toStdString(), "") << font.toString().toStdString();
    EXPECT_EQ(testing::SaveShot(&about, "watchdog-about" + tag), "");
  });
}

TEST_F(WatchdogForm, ExitEndsTheWatchdog) {
  TfrmMain frm(seams(), box);
  frm.FormCreate();
  frm.findChild<QAction*>("miExit")->trigger();
  // The quit seam ran once, through the same shutdown as the stop message.
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace desktop
