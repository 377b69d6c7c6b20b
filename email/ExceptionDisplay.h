// ExceptionDisplay.h - how the engine prints a failure on standard error.
//
// The engine's catch sites print their own one-line message and hand the
// failure here:
//
//   catch (const std::exception& e) {
//     rt::out("Exception in MsgStore.updateMsgTbl : " + std::string(e.what()));
//     ExceptionDisplay::printException(e);
//   }
//
// C++ exceptions carry no call stack, so only the first line is printed.
#ifndef EMAIL_EXCEPTIONDISPLAY_H
#define EMAIL_EXCEPTIONDISPLAY_H

#include <exception>
#include <string>
#include <string_view>

namespace email {

class ExceptionDisplay {
 public:
  // describe gives the failure's kind, then ": " and its message when it has one.
  static std::string describe(const std::exception& e);
  // printException prints "ExceptionDisplay: " + the description.
  static void printException(const std::exception& e);
  // printException with a context (the thread that the failure ended).
  static void printException(std::string_view context, const std::exception& e);
  static void printException(std::string_view context, std::string_view description);
};

}  // namespace email

#endif  // EMAIL_EXCEPTIONDISPLAY_H
