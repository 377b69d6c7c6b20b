/*
 * Helps forms whose texts may not fit their designed sizes. TextNeed measures what a widget's text
 * asks for, FitText grows a widget within a given room and then shrinks its font, and CutTexts
 * lists visible texts that still do not fit, so that tests can catch them. CentreOnScreen places a
 * window in the free area of its screen. ShowEmptyCaption keeps an X11 window's names empty
 * through an event filter that lives as long as the window.
 */
#include "desktop_common/forms/FitText.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <algorithm>
#include <cstdint>

#include "platform/x11/WindowName.h"

namespace desktop {

QSize TextNeed(const QWidget* w) {
  if (auto* b = qobject_cast<const QPushButton*>(w)) {
    // Push buttons ask for a style minimum well beyond their text; what
    // counts is the text inside the frame.
    const QFontMetrics fm(b->font());
    const int frame = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b);
    const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
    return QSize(fm.horizontalAdvance(b->text()) + margin + 2 * frame, fm.height() + 2 * frame);
  }
  // For every other widget, the size hint stands for the text's need.
  return w->sizeHint();
}

namespace {

bool fits(QSize need, QSize have) { return need.width() <= have.width() && need.height() <= have.height(); }

}  // namespace

// Each pass grows the widget from its designed size towards the need, never past room, and stops
// once the need fits; otherwise the font shrinks by half a point. Starting at 9 pt with a minimum
// of 8, it tries 8.5 and then 8, and stops there because 7.5 is below 8. A font set in pixels has
// no point size and is left as it is.
void FitText(QWidget* w, QSize room, double minPointSize) {
  const QSize designed = w->size();
  for (;;) {
    const QSize need = TextNeed(w);
    w->resize(designed.expandedTo(need.boundedTo(room)));
    if (fits(need, w->size())) return;
    QFont f = w->font();
    const double pt = f.pointSizeF();
    if (pt <= 0 || pt - 0.5 < minPointSize) return;
    f.setPointSizeF(pt - 0.5);
    w->setFont(f);
  }
}

namespace {

QString describe(const QWidget* w, const QString& text) {
  return (w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName()) + ": " + text;
}

// insideParents: w's rectangle lies inside every parent up to top.
bool insideParents(const QWidget* w, const QWidget* top) {
  // r starts in the parent's coordinates and moves into the next parent's by adding that parent's
  // position, so each check compares like with like; the walk ends after top.
  QRect r = w->geometry();
  for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (!QRect(QPoint(0, 0), p->size()).contains(r)) return false;
    if (p == top) break;
    r.translate(p->pos());
  }
  return true;
}

}  // namespace

QStringList CutTexts(const QWidget* top) {
  QStringList cut;
  for (const QWidget* w : top->findChildren<const QWidget*>()) {
    if (!w->isVisibleTo(top)) continue;
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(w)) {
      // Word-wrapped labels grow in height instead of being cut, so they are left out.
      if (l->text().isEmpty() || l->wordWrap()) continue;
      text = l->text();
    } else if (auto* b = qobject_cast<const QAbstractButton*>(w)) {
      // Other buttons, such as tool buttons, are not checked.
      if (!qobject_cast<const QCheckBox*>(w) && !qobject_cast<const QRadioButton*>(w) &&
          !qobject_cast<const QPushButton*>(w))
        continue;
      if (b->text().isEmpty()) continue;
      text = b->text();
    } else if (auto* v = qobject_cast<const QTreeView*>(w)) {
      const QHeaderView* h = v->header();
      for (int c = 0; c < h->count(); ++c) {
        if (h->isSectionHidden(c)) continue;
        const QString caption = v->model()->headerData(c, Qt::Horizontal).toString();
        // A caption is cut when its width plus the header margin on both sides exceeds its
        // column's width.
        const int width = QFontMetrics(h->font()).horizontalAdvance(caption) +
                          2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
        if (width > h->sectionSize(c)) cut << describe(w, "column " + caption);
      }
      continue;
    } else {
      continue;
    }
    const QSize need = TextNeed(w);
    // A text counts as cut when the widget is smaller than its need or sticks out of a parent,
    // reported for example as "okButton: OK (75x23 at 10,20, needs 80x23)".
    if (!fits(need, w->size()) || !insideParents(w, top))
      cut << describe(w, text) + QString(" (%1x%2 at %3,%4, needs %5x%6)")
                                     .arg(w->width())
                                     .arg(w->height())
                                     .arg(w->x())
                                     .arg(w->y())
                                     .arg(need.width())
                                     .arg(need.height());
  }
  return cut;
}

void CentreOnScreen(QWidget* window) {
  QScreen* s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect free = s->availableGeometry();
  // The free area leaves out panels. A window larger than that area gets a negative offset and
  // starts before the area's corner.
  window->move(free.x() + (free.width() - window->width()) / 2, free.y() + (free.height() - window->height()) / 2);
}

void SetApplicationTitle(const QString& title) { QCoreApplication::setApplicationName(title); }

namespace {

// EmptyCaption empties the X11 names of its window each time Qt may have
// written the application's name into them: when the window is shown (its
// native window is made just before) and when its caption is set again.
class EmptyCaption : public QObject {
 public:
  explicit EmptyCaption(QWidget* window) : QObject(window) { window->installEventFilter(this); }
  // Always returns false so that the event still reaches the window. It acts only for an empty
  // caption on a native window that already exists, under the xcb platform.
  bool eventFilter(QObject* watched, QEvent* e) override {
    auto* w = static_cast<QWidget*>(watched);
    if ((e->type() != QEvent::Show && e->type() != QEvent::WindowTitleChange) || !w->windowTitle().isEmpty() ||
        !w->testAttribute(Qt::WA_WState_Created) || QGuiApplication::platformName() != "xcb")
      return false;
    // (The offscreen platform offers the same interface, without a connection.)
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>(); x11 && x11->connection())
      platform::x11::clearWindowName(x11->connection(), static_cast<std::uint32_t>(w->winId()));
    return false;
  }
};

}  // namespace

void ShowEmptyCaption(QWidget* window) {
  window->setWindowTitle("");
  // The filter is a child of window, so it is deleted together with the window.
  new EmptyCaption(window);
}

}  // namespace desktop
