// UiSeams.h - what the DropShelf's forms ask of the desktop, replaceable by
// tests: modal dialogs, message boxes, the document opener, the screen
// width and the end of the application.
#ifndef QV_RETRAIN_UISEAMS_H
#define QV_RETRAIN_UISEAMS_H

#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <functional>

namespace qv_retrain {

struct UiSeams {
  // RunDialog shows a dialog modally; its result.
  std::function<int(QDialog&)> RunDialog = [](QDialog& d) { return d.exec(); };
  // Ask: a confirmation box with Yes and No; the answer.
  std::function<QMessageBox::StandardButton(QWidget*, const QString&)> Ask = [](QWidget* parent,
                                                                                 const QString& text) {
    return QMessageBox::question(parent, "Quelvane", text, QMessageBox::Yes | QMessageBox::No);
  };
  // Tell: a message the user must see before the program ends.
  std::function<void(QWidget*, const QString&)> Tell = [](QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, "Quelvane", text);
  };
  // OpenDocument hands a document to the desktop's opener; the result is
  // ignored.
  std::function<void(const QString&)> OpenDocument = [](const QString& path) {
    QProcess::startDetached("/usr/bin/xdg-open", {path});
  };
  std::function<int()> ScreenWidth = [] {
    QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 800;
  };
  std::function<void()> EndApplication = [] { QCoreApplication::quit(); };
  // LockWaitSeconds: how long the window waits while the engine holds the
  // message table.
  int LockWaitSeconds = 30;
};

}  // namespace qv_retrain

#endif  // QV_RETRAIN_UISEAMS_H
