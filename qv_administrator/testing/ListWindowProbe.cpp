// The administrator's main window as the program shows it, on a real
// display, with the list of blocked spam words opened as a click on its
// "(View All)" opens it: for the tests that read what the window manager
// shows. The settings come from the current folder.
#include <QApplication>
#include <QTimer>

#include "desktop_common/forms/QtMessageBox.h"
#include "qv_administrator/QV_AdminU.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  desktop::QtMessageBox box;
  auto frmMain = desktop::ShowAdministrator(box);
  QTimer::singleShot(500, frmMain.get(), [&] { frmMain->lblViewSpamWordClick(); });
  return app.exec();
}
