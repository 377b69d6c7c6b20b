/*
 * Builds the about dialog: a painted round mark, the product name, a version caption and value, an
 * underlined blue link label and an OK button, laid out in a grid fixed to the size its contents
 * need. The dialog filters its own link label's events. Entering the label sets a pointing-hand
 * override cursor, leaving restores it, and releasing a mouse button on it opens kProductSite
 * through QDesktopServices. ProductMark paints the mark into a transparent pixmap; here it is used
 * at 48 pixels, and the tray uses it at 32.
 */
#include "qv_watchdog/AboutU.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QUrl>

namespace desktop {

// The disc is inset one pixel on each side so its antialiased edge is not clipped: size 48 gives a
// 46-pixel circle at (1,1). The letter's pixel size is two thirds of size with integer division,
// so 48 gives 32 and 32 gives 21.
QPixmap ProductMark(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(30, 90, 170));
  p.setPen(Qt::NoPen);
  p.drawEllipse(1, 1, size - 2, size - 2);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(size * 2 / 3);
  p.setFont(f);
  p.drawText(pm.rect(), Qt::AlignCenter, "Q");
  return pm;
}

// Each widget gets an object name so that tests can find it with findChild.
TfrmAbout::TfrmAbout(const QString& version, QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName("frmAbout");
  setWindowTitle("About Quelvane");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  auto* grid = new QGridLayout(this);
  auto* img = new QLabel(this);
  img->setObjectName("Image1");
  img->setPixmap(ProductMark(48));
  // The image spans rows 0 to 2 of column 0, beside the name, version and link rows in columns 1
  // and 2; the OK button takes row 3 across all three columns.
  grid->addWidget(img, 0, 0, 3, 1);

  auto* name = new QLabel("Quelvane", this);
  name->setObjectName("lblName");
  QFont big = name->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 4);
  name->setFont(big);
  grid->addWidget(name, 0, 1, 1, 2);
  auto* versionCaption = new QLabel("Version", this);
  versionCaption->setObjectName("lblVersionCaption");
  grid->addWidget(versionCaption, 1, 1);
  auto* lblVersion = new QLabel(version, this);
  lblVersion->setObjectName("lblVersion");
  grid->addWidget(lblVersion, 1, 2);

  link = new QLabel(kProductSite, this);
  link->setObjectName("link");
  QFont lf = link->font();
  lf.setUnderline(true);
  link->setFont(lf);
  QPalette lp = link->palette();
  lp.setColor(QPalette::WindowText, Qt::blue);
  link->setPalette(lp);
  // QLabel has no click signal, so the dialog watches the label's events in eventFilter instead.
  link->installEventFilter(this);
  grid->addWidget(link, 2, 1, 1, 2);

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  grid->addWidget(ok, 3, 0, 1, 3, Qt::AlignHCenter);
  // The size its contents need in the font in use, not resizable (and so
  // not maximisable).
  grid->setSizeConstraint(QLayout::SetFixedSize);
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == link) {
    switch (event->type()) {
      case QEvent::Enter: linkMouseEnter(); break;
      case QEvent::Leave: linkMouseLeave(); break;
      // Returning true consumes the release so the label does not also handle it; Enter and Leave
      // still fall through to the base filter.
      case QEvent::MouseButtonRelease: linkClick(); return true;
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TfrmAbout::linkClick() { QDesktopServices::openUrl(QUrl(kProductSite)); }

void TfrmAbout::linkMouseEnter() {
  // The screen cursor as it was is kept and comes back on leaving.
  QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
  // The flag pairs each restore with an earlier set, so a Leave with no Enter before it does not
  // pop an override cursor that someone else set.
  cursorSaved_ = true;
}

void TfrmAbout::linkMouseLeave() {
  if (cursorSaved_) QGuiApplication::restoreOverrideCursor();
  cursorSaved_ = false;
}

}  // namespace desktop
