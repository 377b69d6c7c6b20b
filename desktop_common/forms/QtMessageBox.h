// QtMessageBox.h - the desktop programs' message boxes on the screen
// (QMessageBox, modal, titled with the application's name).
#ifndef DESKTOP_COMMON_FORMS_QTMESSAGEBOX_H
#define DESKTOP_COMMON_FORMS_QTMESSAGEBOX_H

#include "desktop_common/MessageBoxSeam.h"

namespace desktop {

class QtMessageBox : public IMessageBox {
 public:
  MsgAnswer show(const std::string& text, MsgIcon icon, MsgButtons buttons) override;
};

}  // namespace desktop

#endif  // DESKTOP_COMMON_FORMS_QTMESSAGEBOX_H
