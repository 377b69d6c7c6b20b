// Screenshots.h - pictures of the windows that the form tests check, for
// people to look at. Each lands in the build folder as
// screenshots/<name>-<width>.png, <width> that of the screen the test runs
// on: the form tests run on an offscreen screen of 800 x 600, and the tests
// that qv_screen_tests names run again on screens of 1024 x 768 and
// 1280 x 1024.
//
//   desktop::testing::ForEachShotFont([&](const QFont& font, const QString& tag) {
//     window.show();
//     EXPECT_EQ(desktop::testing::SaveShot(&window, "administrator-list" + tag), "");
//   });
#ifndef DESKTOP_COMMON_TESTING_SCREENSHOTS_H
#define DESKTOP_COMMON_TESTING_SCREENSHOTS_H

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>

namespace desktop::testing {

// ScreenWidth: the width of the screen the test runs on.
inline int ScreenWidth() { return QGuiApplication::primaryScreen()->geometry().width(); }

// SaveShot draws window as it is now into screenshots/<name>-<width>.png
// of the build folder ($QV_BUILD_DIR, else the current folder); "" when
// saved, else why not.
inline std::string SaveShot(QWidget* window, const QString& name) {
  QCoreApplication::processEvents();
  const QString build = qEnvironmentVariableIsEmpty("QV_BUILD_DIR") ? "." : qEnvironmentVariable("QV_BUILD_DIR");
  const QString folder = build + "/screenshots";
  if (!QDir().mkpath(folder)) return "cannot make " + folder.toStdString();
  const QString file = QString("%1/%2-%3.png").arg(folder, name).arg(ScreenWidth());
  const QImage shot = window->grab().toImage();
  if (shot.size() != window->size()) return file.toStdString() + ": the picture is not the window's size";
  return shot.save(file) ? "" : "cannot write " + file.toStdString();
}

// ForEachShotFont runs draw with the application's font set to the
// platform's own (tag "") and then to a larger one (tag "-12pt", for the
// pictures' names); the platform's font is set again afterwards.
inline void ForEachShotFont(const std::function<void(const QFont& font, const QString& tag)>& draw) {
  const QFont original = QApplication::font();
  for (const auto& [font, tag] : {std::pair<QFont, QString>{original, ""}, {QFont("DejaVu Sans", 12), "-12pt"}}) {
    QApplication::setFont(font);
    draw(font, tag);
  }
  QApplication::setFont(original);
}

}  // namespace desktop::testing

#endif  // DESKTOP_COMMON_TESTING_SCREENSHOTS_H
