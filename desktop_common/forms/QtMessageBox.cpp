/*
 * Shows a modal QMessageBox titled with the application's display name, carrying the text and an
 * icon matched to MsgIcon, with either Retry and Cancel or a single OK button. It turns the button
 * pressed into a MsgAnswer.
 */
#include "desktop_common/forms/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace desktop {

MsgAnswer QtMessageBox::show(const std::string& text, MsgIcon icon, MsgButtons buttons) {
  QMessageBox box;
  box.setWindowTitle(QApplication::applicationDisplayName());
  box.setText(QString::fromStdString(text));
  switch (icon) {
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
  }
  if (buttons == MsgButtons::RetryCancel) {
    box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
    // Escape presses Cancel.
    box.setEscapeButton(QMessageBox::Cancel);
    // Any result other than Retry, such as Escape, is answered as Cancel.
    return box.exec() == QMessageBox::Retry ? MsgAnswer::Retry : MsgAnswer::Cancel;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
  return MsgAnswer::Ok;
}

}  // namespace desktop
