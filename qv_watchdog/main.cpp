// QV_WatchDog: the tray program that keeps the engine running.
#include <QApplication>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

#include "desktop_common/RaiseOnRequest.h"
#include "desktop_common/RunCheckU.h"
#include "desktop_common/forms/FitText.h"
#include "desktop_common/forms/QtMessageBox.h"
#include "platform/Files.h"
#include "platform/StopSignal.h"
#include "qv_watchdog/NoTray.h"
#include "qv_watchdog/QVWatchDog.h"

int main(int argc, char** argv) {
  platform::usePrivateModes();
  // Without a display: the same supervision without the tray.
  bool noTray = argc == 2 && std::string_view(argv[1]) == desktop::kNoTrayOption;
  // Ctrl-C and SIGTERM end the watchdog and the engine, with or without
  // the tray; they are taken as messages, so held before any thread starts.
  platform::blockStopSignals();
  try {
    if (desktop_common::AlreadyRunning(desktop_common::OwnWindowHandle(), 1)) return 0;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "QV_WatchDog: the single-instance guard is unavailable: %s\n", e.what());
  }
  if (noTray) return desktop::runWithoutTray(desktop::RealWatchdogSeams());
  QApplication app(argc, argv);
  desktop::SetApplicationTitle("Quelvane Watchdog");
  // The about box closing must not end the watchdog.
  QApplication::setQuitOnLastWindowClosed(false);
  desktop::QtMessageBox box;
  desktop::TfrmMain frmMain(desktop::RealWatchdogSeams(), box);
  desktop_common::RaiseOnRequest(&frmMain);  // the form stays hidden
  frmMain.FormCreate();                      // never shown
  std::thread([&frmMain] {
    desktop::sayStopping(platform::waitStopSignal());
    QMetaObject::invokeMethod(&frmMain, &desktop::TfrmMain::ExitWatchdog, Qt::QueuedConnection);
  }).detach();
  return app.exec();
}
