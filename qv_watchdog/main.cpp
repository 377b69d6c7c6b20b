// QV_WatchDog: the tray program that keeps the engine running.
#include <QApplication>

#include "desktop_common/forms/QtMessageBox.h"
#include "qv_watchdog/QVWatchDog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quelvane Watchdog");
  QApplication::setApplicationDisplayName("Quelvane Watchdog");
  // The about box closing must not end the watchdog.
  QApplication::setQuitOnLastWindowClosed(false);
  desktop::QtMessageBox box;
  desktop::TfrmMain frmMain(desktop::RealWatchdogSeams(), box);
  frmMain.FormCreate();  // never shown
  return app.exec();
}
