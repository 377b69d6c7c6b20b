// QV_WatchDog: the tray program that keeps the engine running.
#include <QApplication>
#include <cstdio>
#include <system_error>

#include "desktop_common/RaiseOnRequest.h"
#include "desktop_common/RunCheckU.h"
#include "desktop_common/forms/FitText.h"
#include "desktop_common/forms/QtMessageBox.h"
#include "qv_watchdog/QVWatchDog.h"

int main(int argc, char** argv) {
  try {
    if (desktop_common::AlreadyRunning(desktop_common::OwnWindowHandle(), 1)) return 0;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "QV_WatchDog: the single-instance guard is unavailable: %s\n", e.what());
  }
  QApplication app(argc, argv);
  desktop::SetApplicationTitle("Quelvane Watchdog");
  // The about box closing must not end the watchdog.
  QApplication::setQuitOnLastWindowClosed(false);
  desktop::QtMessageBox box;
  desktop::TfrmMain frmMain(desktop::RealWatchdogSeams(), box);
  desktop_common::RaiseOnRequest(&frmMain);  // the form stays hidden
  frmMain.FormCreate();                      // never shown
  return app.exec();
}
