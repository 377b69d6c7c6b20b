// FitText.h - controls of a designed size that show their whole caption
// with the font in use, and the desktop programs' window titles.
//
//   checkBox->setGeometry(4, 92, 197, 13);           // the designed box
//   desktop::FitText(checkBox, QSize(236, 20));      // grown, or its font fitted
//   desktop::CutTexts(window);                       // empty when every text is whole
//   desktop::ShowEmptyCaption(listWindow);           // a title bar without a name
#ifndef DESKTOP_COMMON_FORMS_FITTEXT_H
#define DESKTOP_COMMON_FORMS_FITTEXT_H

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace desktop {

// TextNeed: the size a label, check box, radio button or push button needs
// to show its whole caption with its present font.
QSize TextNeed(const QWidget* w);

// FitText grows w (never shrinks it) towards TextNeed, no further than room;
// when the caption still does not fit, its font is made smaller, down to
// minPointSize.
void FitText(QWidget* w, QSize room, double minPointSize = 5);

// CutTexts: every visible caption under top that is not shown whole, as
// "objectName: text" - labels, check boxes, radio and push buttons too small
// for their text or reaching out of a parent, and list columns narrower than
// their header's caption.
QStringList CutTexts(const QWidget* top);

// CentreOnScreen moves a window to the middle of its screen's free area.
void CentreOnScreen(QWidget* window);

// SetApplicationTitle names the program (message boxes, the task list)
// without adding that name to the caption of its windows.
void SetApplicationTitle(const QString& title);

// ShowEmptyCaption gives window an empty caption that the title bar shows
// empty too: on X11, Qt would put the application's name in its place.
void ShowEmptyCaption(QWidget* window);

}  // namespace desktop

#endif  // DESKTOP_COMMON_FORMS_FITTEXT_H
