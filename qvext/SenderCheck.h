// SenderCheck.h - sender verdicts from the address book and the filter lists.
//
//   qvext::SenderCheckEnv env;                 // "filter.cfg", no maker domain
//   bool decided = qvext::checkSender(msg, msgCount, env);
//   // decided: msg.verdict() is "GOOD: ..." or "ERROR: ..."
#ifndef QVEXT_SENDERCHECK_H
#define QVEXT_SENDERCHECK_H

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/MakerDomain.h"
#include "qvext/EmailMsg.h"
#include "qvext/Settings.h"

namespace qvext {

class AddressBook;

// The maker's own mail domain (common/MakerDomain.h): mail from it is
// accepted outright; empty, the rule is off.
using common::kMakerDomain;

class FilterReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// FilterLists: the lists of "filter.cfg" in memory, read again only when the
// file changes (FileWatch).
//
//   FilterLists lists;
//   const auto& l = lists.current("filter.cfg");   // FilterReadError when unreadable
//   l[FilterLists::kBlockAddresses].upper ...
class FilterLists {
 public:
  enum Key { kSafeAddresses, kMailingLists, kSafeDomains, kBlockAddresses, kBlockDomains, kSpamWords, kFromWords, kKeys };
  static constexpr std::array<const char*, kKeys> kKeyNames = {
      "Safe.Addresses", "Mailing.Lists", "Safe.Domains", "Block.Addresses",
      "Block.Domains",  "Spam.Words",    "From.Words"};
  struct List {
    std::vector<std::string> entries;
    std::vector<std::string> upper;  // the entries' upper-case forms
  };
  using Lists = std::array<List, kKeys>;

  // current: the lists as the file stands now (all empty when it is missing).
  // The reference stays valid until the next call.
  const Lists& current(const std::string& file);
  // reads: how many times a file was opened and read (tests).
  int64_t reads() const { return reads_; }
  std::mutex& mutex() { return mu_; }

 private:
  std::mutex mu_;
  FileWatch watch_;
  Lists lists_;
  int64_t reads_ = 0;
};

// SenderCheckEnv: the files and the state the rule checks of a slot table
// read (the content check reads the main settings).
struct SenderCheckEnv {
  std::string filterFile = "filter.cfg";  // the filter lists, section [Filter]
  std::string settingsFile = "Quelvane.cfg";  // the main settings, section [System]
  std::string makerDomain = std::string(kMakerDomain);
  AddressBook* book = nullptr;  // nullptr: the library-wide book
  std::shared_ptr<FilterLists> lists = std::make_shared<FilterLists>();  // shared by copies
  std::shared_ptr<SystemSettings> settings = std::make_shared<SystemSettings>();  // shared by copies
};

// findInList: index of the first non-empty entry whose upper-case form
// stands inside upperText; -1 when none does.
int findInList(const std::vector<std::string>& list, std::string_view upperText);

// checkSender sets the verdict and returns true when a rule fired. Throws
// FilterReadError when "filter.cfg" exists but cannot be read.
bool checkSender(EmailMsg& msg, int32_t msgCount, const SenderCheckEnv& env);

}  // namespace qvext

#endif  // QVEXT_SENDERCHECK_H
