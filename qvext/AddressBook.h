// AddressBook.h - the address list the sender check sees, and its hand-over
// from the address-book monitor.
//
// The monitor thread loads "addr.book" into a fresh list and publishes it;
// the sender check takes it over before each message, under the hand-over's
// lock, so a list is never replaced while it is copied.
//
//   qvext::AddressBook& book = qvext::AddressBook::instance();
//   book.publish(common::splitList(line));                 // monitor side
//   size_t n; if (book.takeFresh(n)) trace(...);           // sender-check side
//   book.list();                                           // the list in use
#ifndef QVEXT_ADDRESSBOOK_H
#define QVEXT_ADDRESSBOOK_H

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qvext {

class AddressBook {
 public:
  // instance: the library-wide book, created on first use, never destroyed.
  static AddressBook& instance();

  // publish installs a freshly loaded list (any thread).
  void publish(std::vector<std::string> entries);
  // takeFresh copies a published list into the list in use; true (with the
  // number of entries) when there was one.
  bool takeFresh(size_t& entries);
  // list: the list in use (the caller's thread, one at a time).
  const std::vector<std::string>& list() const { return inUse_; }
  // upperList: the upper-case forms of list(), entry for entry.
  const std::vector<std::string>& upperList() const { return inUseUpper_; }
  // setList replaces the list in use directly (load time, tests).
  void setList(std::vector<std::string> entries);

 private:
  std::mutex mu_;
  std::vector<std::string> fresh_;
  bool haveFresh_ = false;
  std::vector<std::string> inUse_;
  std::vector<std::string> inUseUpper_;
};

// startAddressBook: the load-time work of the address book: "addr.book" read
// into the list in use, then the monitor thread started (AddrBookMon.h);
// false when the book cannot be read, which fails the library's load.
bool startAddressBook();

}  // namespace qvext

#endif  // QVEXT_ADDRESSBOOK_H
