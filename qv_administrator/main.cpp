// QV_Administrator: the settings program.
#include <QApplication>
#include <cstdio>
#include <system_error>

#include "desktop_common/RaiseOnRequest.h"
#include "desktop_common/RunCheckU.h"
#include "desktop_common/forms/QtMessageBox.h"
#include "platform/Files.h"
#include "qv_administrator/QV_AdminU.h"

int main(int argc, char** argv) {
  platform::usePrivateModes();
  // The installation is the folder of this program file, wherever it was
  // started from: its settings files are the ones read and written.
  if (!platform::enterProgramFolder()) {
    std::perror("QV_Administrator: the installation folder cannot be entered");
    return 1;
  }
  try {
    if (desktop_common::AlreadyRunning(desktop_common::OwnWindowHandle(), 1)) return 0;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "QV_Administrator: the single-instance guard is unavailable: %s\n", e.what());
  }
  QApplication app(argc, argv);
  desktop::QtMessageBox box;
  auto frmMain = desktop::ShowAdministrator(box);
  desktop_common::RaiseOnRequest(frmMain.get());
  return app.exec();
}
