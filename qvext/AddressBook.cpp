// AddressBook.cpp - the address list and its hand-over.
#include "qvext/AddressBook.h"

#include "common/Cp1252.h"

namespace qvext {

// The function-local static is initialised once, even when first calls race, and the object is
// never deleted.
AddressBook& AddressBook::instance() {
  static AddressBook* book = new AddressBook;  // the monitor may outlive static destruction
  return *book;
}

void AddressBook::publish(std::vector<std::string> entries) {
  std::lock_guard<std::mutex> lock(mu_);
  // A list not yet taken is replaced, so only the latest published list reaches takeFresh.
  fresh_ = std::move(entries);
  haveFresh_ = true;
}

void AddressBook::setList(std::vector<std::string> entries) {
  inUse_ = std::move(entries);
  // Rebuilt beside the list so upperList()[i] is always the upper-case form of list()[i].
  inUseUpper_.clear();
  inUseUpper_.reserve(inUse_.size());
  for (const std::string& e : inUse_) inUseUpper_.push_back(common::asciiUpper(e));
}

bool AddressBook::takeFresh(size_t& entries) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!haveFresh_) return false;
  // fresh_ is copied rather than moved; clearing haveFresh_ makes the next takeFresh false until
  // another publish.
  setList(fresh_);
  haveFresh_ = false;
  entries = inUse_.size();
  return true;
}

}  // namespace qvext
