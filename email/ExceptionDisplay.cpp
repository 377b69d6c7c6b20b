/*
 * Describes an exception as its demangled dynamic type, plus ": " and its message, and prints it
 * on standard error after "ExceptionDisplay: ", optionally followed by the context it ended.
 */
#include "email/ExceptionDisplay.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "email/rt/Log.h"

namespace email {

std::string ExceptionDisplay::describe(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free; on failure the mangled name is kept.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string kind = (status == 0 && demangled) ? demangled.get() : mangled;
  std::string message = e.what() ? e.what() : "";
  // A message that only repeats the mangled type name is dropped.
  if (message.empty() || message == mangled) return kind;
  return kind + ": " + message;
}

void ExceptionDisplay::printException(const std::exception& e) { rt::err("ExceptionDisplay: " + describe(e)); }

void ExceptionDisplay::printException(std::string_view context, const std::exception& e) {
  printException(context, describe(e));
}

void ExceptionDisplay::printException(std::string_view context, std::string_view description) {
  rt::err("ExceptionDisplay: " + std::string(description) + " [" + std::string(context) + " ended]");
}

}  // namespace email
