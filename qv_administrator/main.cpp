// QV_Administrator: the settings program.
#include <QApplication>

#include "desktop_common/forms/QtMessageBox.h"
#include "qv_administrator/QV_AdminU.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quelvane Administrator");
  QApplication::setApplicationDisplayName("Quelvane Administrator");
  desktop::QtMessageBox box;
  desktop::TfrmMain frmMain(desktop::RealAdminSeams(), box);
  frmMain.FormCreate();
  frmMain.show();
  return app.exec();
}
