// AddrBookMon.h - keeps "addr.book" current and in memory.
//
// At library load LoadAddressBook reads "addr.book" (or its backup
// "addrbook.bak") into the sender check's list. The monitor thread then has
// libcontaxa.so rebuild the file twice at start and again every
// AddrBook.Frequency minutes ([SYSTEM] of "Quelvane.cfg", read every
// minute), keeps the previous file as "addrbook.bak" while a rebuild runs and
// puts it back when the rebuild fails, and reloads the file whenever it is
// newer than the copy in memory, handing the new list to the sender check.
// "AddrRead" exists while the address book is read or rebuilt. All files are
// in the current folder.
//
//   qvext::startAddressBook();            // at library load
//
//   AddrBookMon mon({"/opt/qv/libcontaxa.so", &book, &sleeper});   // tests
//   mon.run();                            // until the sleeper says stop
#ifndef QVEXT_ADDRBOOKMON_H
#define QVEXT_ADDRBOOKMON_H

#include <cstdint>
#include <string>

#include "qvext/AddressBook.h"

namespace qvext {

// MonitorSleeper: the monitor's wait between minutes.
class MonitorSleeper {
 public:
  virtual ~MonitorSleeper() = default;
  // sleepMs waits; false when the monitor is to end.
  virtual bool sleepMs(int64_t ms) = 0;
};

// LoadAddressBook: the load-time read into book's list in use; false when
// "AddrRead" cannot be made or "addr.book" cannot be read.
bool LoadAddressBook(AddressBook& book);

class AddrBookMon {
 public:
  struct Options {
    std::string contaxaPath;  // absolute path of libcontaxa.so
    AddressBook* book;
    MonitorSleeper* sleeper;
  };
  explicit AddrBookMon(Options options) : o_(std::move(options)) {}

  // DumpAddrBook: one rebuild through Contaxa, the old file kept as backup
  // and put back when the rebuild fails. A repeat (the second rebuild at the
  // start) gives none of the notices the rebuild before it gave.
  void DumpAddrBook(bool repeat = false);
  // UpdateAddrBook reloads "addr.book" when forced or newer than the list
  // loaded last; a missing or unreadable file is an error (thrown).
  void UpdateAddrBook(bool force);
  // run: two rebuilds, the forced reload, then one look a minute. An error
  // is traced and the monitor goes on at the next minute with the list it has.
  void run();

 private:
  Options o_;
  int64_t lastAge_ = -1;
};

}  // namespace qvext

#endif  // QVEXT_ADDRBOOKMON_H
