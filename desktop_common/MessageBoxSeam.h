// MessageBoxSeam.h - the message boxes of the desktop programs, behind one
// interface so that their logic runs in tests without a display (a scripted
// box records the texts and gives the answers).
#ifndef DESKTOP_COMMON_MESSAGEBOXSEAM_H
#define DESKTOP_COMMON_MESSAGEBOXSEAM_H

#include <string>

namespace desktop {

enum class MsgIcon { Information, Warning, Error };
enum class MsgButtons { Ok, RetryCancel };
enum class MsgAnswer { Ok, Retry, Cancel };

class IMessageBox {
 public:
  virtual ~IMessageBox() = default;
  // show asks the user; closing the box answers Cancel (Ok for an OK box).
  virtual MsgAnswer show(const std::string& text, MsgIcon icon, MsgButtons buttons) = 0;
};

}  // namespace desktop

#endif  // DESKTOP_COMMON_MESSAGEBOXSEAM_H
