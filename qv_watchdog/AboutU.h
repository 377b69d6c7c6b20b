// AboutU.h - the watchdog's about box: the product's name and version and a
// link to its web site.
#ifndef QV_WATCHDOG_ABOUTU_H
#define QV_WATCHDOG_ABOUTU_H

#include <QDialog>
#include <QLabel>
#include <QPixmap>

namespace desktop {

inline constexpr const char* kProductSite = "https://www.quelvane.org/";

// ProductMark: the product's picture, a white "Q" on a blue disc, size pixels wide.
QPixmap ProductMark(int size);

class TfrmAbout : public QDialog {
  Q_OBJECT

 public:
  TfrmAbout(const QString& version, QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 public slots:
  void linkClick();
  void linkMouseEnter();
  void linkMouseLeave();

 private:
  QLabel* link;
  bool cursorSaved_ = false;
};

}  // namespace desktop

#endif  // QV_WATCHDOG_ABOUTU_H
