// QV_Retrain - the DropShelf program.
#include <QApplication>
#include <cstdio>
#include <system_error>

#include "desktop_common/RaiseOnRequest.h"
#include "desktop_common/RunCheckU.h"
#include "desktop_common/forms/FitText.h"
#include "platform/Files.h"
#include "qv_retrain/QV_RetrainU.h"

int main(int argc, char** argv) {
  platform::usePrivateModes();
  // The installation is the folder of this program file, wherever it was
  // started from: the store, the table and the flag files are read there.
  if (!platform::enterProgramFolder()) {
    std::perror("QV_Retrain: the installation folder cannot be entered");
    return 1;
  }
  try {
    if (desktop_common::AlreadyRunning(desktop_common::OwnWindowHandle(), 1)) return 0;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "QV_Retrain: %s\n", e.what());
    return 1;
  }
  QApplication app(argc, argv);
  desktop::SetApplicationTitle("Quelvane DropShelf");
  app.setQuitOnLastWindowClosed(false);
  qv_retrain::TfrmRetrain form;
  if (!form.FormCreate()) return 1;
  form.show();
  desktop_common::RaiseOnRequest(&form);
  int rc = app.exec();
  form.FormDestroy();
  return rc;
}
