// ExceptionText.h - the text of a caught error of any type, for the one-line
// traces of the libraries that catch everything at their borders.
//
//   try { step(); } catch (...) { trace("failed: " + common::exceptionText(std::current_exception())); }
#ifndef COMMON_EXCEPTIONTEXT_H
#define COMMON_EXCEPTIONTEXT_H

#include <exception>
#include <string>

namespace common {

// exceptionText: what() of a standard error, "unknown error" for anything else.
inline std::string exceptionText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace common

#endif  // COMMON_EXCEPTIONTEXT_H
