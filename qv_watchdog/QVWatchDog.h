// QVWatchDog.h - the watchdog's hidden main form: the tray icon with its
// menu, the check timer and the window endpoint that receives the stop
// message. Its handlers forward to WatchdogCore.
#ifndef QV_WATCHDOG_QVWATCHDOG_H
#define QV_WATCHDOG_QVWATCHDOG_H

#include <QAction>
#include <QLocalServer>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "qv_watchdog/WatchdogCore.h"

namespace desktop {

class TfrmMain : public QWidget {
  Q_OBJECT

 public:
  // TfrmMain builds the form; seams without box, timers and quit get the
  // form's own. runAbout shows the about box (tests replace it).
  TfrmMain(WatchdogSeams seams, IMessageBox& box);
  ~TfrmMain() override;

  WatchdogCore& core() { return *core_; }
  // FormCreate: the window endpoint, then the core's start.
  void FormCreate();
  // runAbout shows the about box modally; replaceable for tests.
  std::function<void(const QString& version)> runAbout;

 public slots:
  void CheckTimerTimer();
  void CoolTrayIcon1Click(QSystemTrayIcon::ActivationReason reason);
  void StartQVAdmin();
  void StartQVConfigWiz();
  void AboutQV();
  void ExitWatchdog();

 private:
  void onConnection();

  std::unique_ptr<WatchdogCore> core_;
  QSystemTrayIcon* CoolTrayIcon1;
  QMenu* PopupMenu1;
  QAction *miStartAdmin, *miConfigWiz, *miAbout, *miExit;
  QTimer* CheckTimer;
  QLocalServer* endpoint_;
};

}  // namespace desktop

#endif  // QV_WATCHDOG_QVWATCHDOG_H
