// Layout.h - the DropShelf window's three sizes, chosen by the screen width.
//
//   const Layout& l = LayoutFor(LayoutClassForWidth(1024));   // class 1
//   l.formWidth == 300
#ifndef QV_RETRAIN_LAYOUT_H
#define QV_RETRAIN_LAYOUT_H

namespace qv_retrain {

struct Box {
  int top, left, width, height;
};

struct Layout {
  int formWidth, formHeight;
  int clientWidth, clientHeight;
  Box cbRemind;
  int cbRemindFont;
  Box cbViewOld;
  int cbViewOldFont;
  int buttonTop, buttonWidth, buttonHeight;
  int buttonFont;  // 0: the font as designed
  int buttonLeft[4];  // Train Now, Train Later, Cancel, Help
  int panelStep, panelWidth, panelHeight;  // panel i at left panelStep * i + panelLeftBase
  int panelLeftBase;
  int pictureWidth, pictureHeight;
  int labelTop, labelLeft;

  Box panel(int i) const { return Box{0, panelStep * i + panelLeftBase, panelWidth, panelHeight}; }
};

// LayoutClassForWidth: exactly 800 -> 0; up to 1024 -> 1; above -> 2.
inline int LayoutClassForWidth(int screenWidth) {
  if (screenWidth == 800) return 0;
  return screenWidth <= 1024 ? 1 : 2;
}

inline const Layout& LayoutFor(int layoutClass) {
  static const Layout kLayouts[3] = {
      {252, 186, 244, 152, {112, 4, 185, 13}, 8, {92, 4, 197, 13}, 8, 132, 56, 17, 5, {4, 64, 124, 183},
       80, 77, 85, 4, 40, 55, 64, 24},
      {300, 217, 292, 183, {140, 4, 185, 13}, 8, {120, 4, 201, 13}, 8, 160, 65, 21, 9, {4, 76, 148, 220},
       96, 93, 113, 4, 60, 82, 96, 32},
      {351, 266, 343, 232, {180, 4, 233, 17}, 10, {156, 4, 249, 17}, 10, 204, 73, 25, 0, {8, 92, 176, 260},
       112, 112, 149, 4, 80, 109, 124, 40},
  };
  return kLayouts[layoutClass < 0 ? 0 : layoutClass > 2 ? 2 : layoutClass];
}

}  // namespace qv_retrain

#endif  // QV_RETRAIN_LAYOUT_H
