/*
 * Gathers addresses from the address-book store, the contacts application and, when the settings
 * file says Exchange=yes, the directory into one AddressList. It then writes the list's comma text
 * as one line into the target file. Each local loader catches its own failures and logs them, so a
 * failing local source only shortens the list. A throw from store.create or initThread, a
 * container that cannot be opened, a log that cannot be written, or a failed file write ends the
 * export with -1. The file is written once, after every source is done, so a failed run leaves the
 * old file as it was.
 */
#include "contaxa/CreateEmailList.h"

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "common/ExceptionText.h"
#include "common/IniFile.h"
#include "contaxa/GalReader.h"
#include "platform/Files.h"

namespace contaxa {
namespace {

// Taking the vector by value lets each string be moved into the list; the list, not this helper,
// decides what counts as a duplicate.
void addAll(AddressList& list, std::vector<std::string> addresses) {
  for (std::string& a : addresses) list.add(std::move(a));
}

// Contact items are numbered from 1 to count inclusive, unlike the store's indexes, which start at
// 0. A throw at item i ends the walk with items 1 to i-1 already in the list.
void walkItems(IContactsApplication& app, AddressList& list) {
  const int n = app.count();
  for (int i = 1; i <= n; ++i) addAll(list, app.addresses(i));
}

}  // namespace

void LoadWABContacts(IAddressBookStore& store, const ExportLog& log, AddressList& list) {
  log("Entered LoadWABContacts");
  // create sits outside the try, so a throw from it reaches CreateEmailList and the whole export
  // returns -1.
  store.create();
  try {
    store.open();
    // An inactive store is only a warning: the function returns without its exit line and adds
    // nothing.
    if (!store.active()) {
      log("Warning : Error Opening Windows Address Book");
      return;
    }
    const int n = store.count();
    for (int i = 0; i < n; ++i) addAll(list, store.addresses(i));
  } catch (...) {
    // A throw mid-walk keeps what was already added; for example, a throw at index 2 of three
    // contacts keeps indexes 0 and 1.
    log("Exception Caught : " + common::exceptionText(std::current_exception()));
  }
  log("Exiting LoadWABContacts");
}

void LoadOutlookContacts(IContactsApplication& app, const ExportLog& log, AddressList& list) {
  log("Entered LoadOutlookContacts");
  // initThread runs outside any try, so a throw from it fails the whole export.
  app.initThread();
  try {
    app.start();
  } catch (...) {
    // A failed start skips both walks and the exit line.
    log("Warning : Error Starting the Outlook Object");
    return;
  }
  try {
    app.createSafeItem();
    log("Initialized Redemption object");
    walkItems(app, list);
  } catch (...) {
    // Once more from the first item; addresses met twice are dropped by the list.
    try {
      // This retry runs without a second createSafeItem. A failure here is logged, and whatever
      // either walk added stays in the list.
      walkItems(app, list);
    } catch (...) {
      log("Exception Caught : " + common::exceptionText(std::current_exception()));
    }
  }
  log("Exiting LoadOutlookContacts");
}

int32_t CreateEmailList(const std::string& fileName, int32_t logFlag, const Sources& sources) {
  try {
    // Any nonzero low byte turns logging on: 0x100 logs nothing, and 0x101 logs.
    const ExportLog log((logFlag & 0xFF) != 0);
    log("Entered CreateEmailList");
    // Names are made absolute once, here: the library never changes the
    // process's current folder (other threads of the caller rely on it).
    const std::string cwd = platform::currentDirectory();
    log("Current Dir : " + cwd);
    const std::filesystem::path target = std::filesystem::absolute(fileName);
    const std::string exchange =
        common::IniFile::readString((std::filesystem::path(cwd) / "Quelvane.cfg").string(), "Advanced", "Exchange", "no");
    AddressList list;

    LoadWABContacts(sources.addressBook, log, list);
    log("Loaded WAB Contacts");
    LoadOutlookContacts(sources.contacts, log, list);
    log("Loaded Outlook Contacts");
    if (exchange == "yes") {
      GalReader gal(sources.directory, sources.notifier, log, list);
      try {
        gal.GetGAL();
      } catch (...) {
        gal.MAPILocalDone();
        throw;
      }
      // The pause, when given, runs only after a read that did not throw, and before the session
      // is closed.
      if (sources.pause) sources.pause(100);
      gal.MAPILocalDone();
      log("Loaded Exchange Contacts");
    }
    log("Reset Current Dir");

    // An empty list gives an empty file with no line break; any other list gives its comma text
    // followed by CR LF.
    const std::string text = list.size() == 0 ? std::string() : list.commaText() + "\r\n";
    log("Created addr.book");
    // A failed write becomes a throw, so the outer catch gives -1.
    if (!platform::writeFileAtomic(target.string(), text)) throw std::runtime_error("cannot write " + target.string());
    log("Closed addr.book");
    const int32_t result = static_cast<int32_t>(list.size());
    log("Exiting CreateEmailList");
    return result;
  } catch (...) {
    // Every exception ends here, including those thrown by logging itself; because the file is
    // written last, an earlier failure never touches it.
    return -1;
  }
}

}  // namespace contaxa
