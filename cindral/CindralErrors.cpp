/*
 * Turns a failure into text and looks through chains of causes. describeFailure rethrows the
 * stored exception so that a messaging error can add its causes. fullMessage calls describeFailure
 * on its cause, which in turn reaches that cause's own fullMessage, so the whole chain is printed
 * from the outermost error inward.
 */
#include "cindral/CindralErrors.h"

namespace cindral {

std::string describeFailure(std::exception_ptr e) {
  if (!e) return "";
  try {
    std::rethrow_exception(e);
  } catch (const MessagingException& m) {
    return m.fullMessage();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    // Thrown values that are not std::exception still give text instead of escaping.
    return "unknown failure";
  }
}

bool causedByTls(const std::exception& e) {
  if (dynamic_cast<const TlsException*>(&e)) return true;
  auto* m = dynamic_cast<const MessagingException*>(&e);
  if (!m || !m->cause()) return false;
  try {
    std::rethrow_exception(m->cause());
  } catch (const std::exception& x) {
    // Recursion follows the chain one cause at a time and stops at the first TlsException, or at a
    // link with no cause.
    return causedByTls(x);
  } catch (...) {
    return false;
  }
}

std::string MessagingException::causeMessage() const {
  if (!cause_) return "";
  try {
    std::rethrow_exception(cause_);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::string MessagingException::fullMessage() const {
  std::string text = what();
  if (cause_) text += "; nested exception is: " + describeFailure(cause_);
  return text;
}

}  // namespace cindral
