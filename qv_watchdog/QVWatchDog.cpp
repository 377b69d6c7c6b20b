/*
 * TfrmMain is a hidden widget that holds the tray icon with its four-item menu, a check timer set
 * to kCheckIntervalMs and a local-socket server for the stop message; each of its handlers
 * forwards to the WatchdogCore it owns. The constructor fills every seam the caller left empty
 * with the form's own: the given box, the timer's start and stop, and a queued application quit.
 * FormCreate must follow construction. It opens the endpoint at WindowEndpoint's path unless
 * another watchdog answers there, shows the icon, runs the core's start and then enables the two
 * tray commands as the core reports. Peers speak in lines: each parsed message goes to the core,
 * and every line gets exactly one reply line.
 */
#include "qv_watchdog/QVWatchDog.h"

#include <QApplication>
#include <QLocalSocket>
#include <cstdio>

#include "platform/LocalSocket.h"
#include "qv_watchdog/AboutU.h"

namespace desktop {
namespace {

// The hint is set as both status tip and tool tip only when it is not empty; About has none.
// Captions and hints are read as UTF-8.
QAction* menuItem(QMenu* menu, const char* name, const char* caption, const char* hint, bool enabled) {
  QAction* a = menu->addAction(QString::fromUtf8(caption));
  a->setObjectName(name);
  if (*hint) {
    a->setStatusTip(QString::fromUtf8(hint));
    a->setToolTip(QString::fromUtf8(hint));
  }
  a->setEnabled(enabled);
  return a;
}

}  // namespace

TfrmMain::TfrmMain(WatchdogSeams seams, IMessageBox& box) {
  setObjectName("frmMain");
  setWindowTitle("Quelvane");
  // The interval is set here, but the timer runs only once the core calls the startTimer seam;
  // before FormCreate it is inactive.
  CheckTimer = new QTimer(this);
  CheckTimer->setObjectName("CheckTimer");
  CheckTimer->setInterval(kCheckIntervalMs);
  connect(CheckTimer, &QTimer::timeout, this, &TfrmMain::CheckTimerTimer);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  miStartAdmin = menuItem(PopupMenu1, "miStartAdmin", "Start Administrator", "Start Quelvane's Configuration Tool", false);
  miConfigWiz = menuItem(PopupMenu1, "miConfigWiz", "Configuration Wizard", "Run Configuration Wizard", false);
  miAbout = menuItem(PopupMenu1, "miAbout", "About", "", true);
  miExit = menuItem(PopupMenu1, "miExit", "Exit", "Exit Quelvane", true);
  connect(miStartAdmin, &QAction::triggered, this, &TfrmMain::StartQVAdmin);
  connect(miConfigWiz, &QAction::triggered, this, &TfrmMain::StartQVConfigWiz);
  connect(miAbout, &QAction::triggered, this, &TfrmMain::AboutQV);
  connect(miExit, &QAction::triggered, this, &TfrmMain::ExitWatchdog);

  CoolTrayIcon1 = new QSystemTrayIcon(QIcon(ProductMark(32)), this);
  CoolTrayIcon1->setObjectName("CoolTrayIcon1");
  CoolTrayIcon1->setToolTip("Quelvane");
  CoolTrayIcon1->setContextMenu(PopupMenu1);
  connect(CoolTrayIcon1, &QSystemTrayIcon::activated, this, &TfrmMain::CoolTrayIcon1Click);

  endpoint_ = new QLocalServer(this);
  endpoint_->setObjectName("endpoint");
  connect(endpoint_, &QLocalServer::newConnection, this, &TfrmMain::onConnection);

  // Seams the caller has already set are kept, such as runWithoutTray's own or the tests' quit
  // counter; only empty ones are replaced.
  if (!seams.box) seams.box = &box;
  if (!seams.startTimer) seams.startTimer = [this] { CheckTimer->start(); };
  if (!seams.stopTimer) seams.stopTimer = [this] { CheckTimer->stop(); };
  // The quit is queued, so the event loop ends only after the running handler returns. This lets
  // the stop message's reply still be written.
  if (!seams.quit) seams.quit = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
  core_ = std::make_unique<WatchdogCore>(std::move(seams));
  // The dialog lives on this lambda's stack, and exec blocks until it closes. Tests swap runAbout
  // to drive the box themselves.
  runAbout = [this](const QString& version) {
    TfrmAbout about(version, this);
    about.exec();
  };
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate() {
  std::string path = WindowEndpoint(kWatchdogClass, kWatchdogCaption);
  // An empty path means there is no runtime folder; supervision goes on without a stop endpoint.
  if (path.empty()) {
    std::fprintf(stderr, "QV_WatchDog: no runtime folder; the stop endpoint is not opened\n");
  } else if (!platform::removeStaleSocket(path)) {
    // Another watchdog of this installation answers there: its endpoint
    // stays, so that it can still be stopped.
    std::fprintf(stderr, "QV_WatchDog: another watchdog answers on the stop endpoint %s; it is left to it\n",
                 path.c_str());
  } else {
    // Whatever was there answered nobody (a killed watchdog's socket).
    endpoint_->setSocketOptions(QLocalServer::UserAccessOption);
    // The socket is restricted to the current user before listening. A failed listen is only
    // reported; the watchdog keeps supervising.
    if (!endpoint_->listen(QString::fromStdString(path)))
      std::fprintf(stderr, "QV_WatchDog: the stop endpoint %s could not be opened\n", path.c_str());
  }
  CoolTrayIcon1->show();
  core_->FormCreate();
  // The tray check comes after the core's start so that NoTrayLine can name program paths under
  // the folder just read from the registry.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) std::fprintf(stderr, "QV_WatchDog: %s\n", core_->NoTrayLine().c_str());
  // Both commands stay disabled from construction until the core reports them enabled here.
  miStartAdmin->setEnabled(core_->TrayCommandsEnabled());
  miConfigWiz->setEnabled(core_->TrayCommandsEnabled());
}

void TfrmMain::onConnection() {
  // Each pending connection is taken in turn, and each socket schedules its own deletion once it
  // disconnects.
  while (QLocalSocket* c = endpoint_->nextPendingConnection()) {
    connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
    connect(c, &QLocalSocket::readyRead, this, [this, c] {
      while (c->canReadLine()) {
        // Only complete lines are read (canReadLine). Text that does not parse still gets a reply.
        QByteArray line = c->readLine(256).trimmed();
        auto m = ParseWindowMessage(line.toStdString());
        if (m) core_->HandleWindowMessage(*m);
        // The reply comes once the message is handled.
        std::string_view reply = core_->EngineKilled() ? kKilledReply : kHandledReply;
        c->write(QByteArray(reply.data(), qsizetype(reply.size())) + "\n");
        c->flush();
        // A peer that has not taken its reply within the wait is dropped:
        // one that sends without reading must not hold the watchdog a
        // second for every line.
        if (!c->waitForBytesWritten(1000) && c->bytesToWrite() > 0) {
          c->abort();
          return;
        }
      }
      // More than 256 bytes buffered with no newline means an over-long line is arriving. The peer
      // is dropped rather than buffered without bound.
      if (c->bytesAvailable() > 256) c->abort();
    });
  }
}

void TfrmMain::CheckTimerTimer() { core_->CheckTimerTimer(); }

void TfrmMain::CoolTrayIcon1Click(QSystemTrayIcon::ActivationReason reason) {
  // Only a plain click (Trigger) starts retraining; the context menu comes from setContextMenu,
  // and other activations are ignored.
  if (reason == QSystemTrayIcon::Trigger) core_->RetrainQV();
}

void TfrmMain::StartQVAdmin() { core_->StartQVAdmin(); }
void TfrmMain::StartQVConfigWiz() { core_->StartQVConfigWiz(); }
void TfrmMain::AboutQV() { runAbout(QString::fromStdString(core_->AppVersion())); }
// Exit takes the same shutdown path as the stop message, ending through the quit seam.
void TfrmMain::ExitWatchdog() { core_->ShutdownWatchdog(); }

}  // namespace desktop
