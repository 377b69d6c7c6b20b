// CreateEmailList.h - one export: gather the addresses of every source into
// one sorted list without duplicates and write it as the one-line comma text
// of the address-book file.
//
//   contaxa::Sources s{store, contacts, directory, notifier, pause};
//   int32_t n = contaxa::CreateEmailList("addr.book", 1, s);   // -1: failed
#ifndef CONTAXA_CREATEEMAILLIST_H
#define CONTAXA_CREATEEMAILLIST_H

#include <cstdint>
#include <string>

#include "contaxa/AddressList.h"
#include "contaxa/ExportLog.h"
#include "contaxa/Sources.h"

namespace contaxa {

// CreateEmailList writes the list into fileName (relative names against the
// current folder at entry) and gives the number of entries, or -1 on any
// failure. Only the low byte of logFlag counts. The settings come from
// "Quelvane.cfg" in the current folder at entry.
int32_t CreateEmailList(const std::string& fileName, int32_t logFlag, const Sources& sources);

// The two local sources on their own (the export runs them in this order).
void LoadWABContacts(IAddressBookStore& store, const ExportLog& log, AddressList& list);
void LoadOutlookContacts(IContactsApplication& app, const ExportLog& log, AddressList& list);

}  // namespace contaxa

#endif  // CONTAXA_CREATEEMAILLIST_H
