// SenderCheck.h - sender verdicts from the address book and the filter lists.
//
//   qvext::SenderCheckEnv env;                 // "filter.cfg", no maker domain
//   bool decided = qvext::checkSender(msg, msgCount, env);
//   // decided: msg.verdict() is "GOOD: ..." or "ERROR: ..."
#ifndef QVEXT_SENDERCHECK_H
#define QVEXT_SENDERCHECK_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/MakerDomain.h"
#include "qvext/EmailMsg.h"

namespace qvext {

class AddressBook;

// The maker's own mail domain (common/MakerDomain.h): mail from it is
// accepted outright; empty, the rule is off.
using common::kMakerDomain;

struct SenderCheckEnv {
  std::string filterFile = "filter.cfg";  // the filter lists, section [Filter]
  std::string makerDomain = std::string(kMakerDomain);
  AddressBook* book = nullptr;  // nullptr: the library-wide book
};

class FilterReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// findInList: index of the first non-empty entry whose upper-case form
// stands inside upperText; -1 when none does.
int findInList(const std::vector<std::string>& list, std::string_view upperText);

// checkSender sets the verdict and returns true when a rule fired. Throws
// FilterReadError when "filter.cfg" exists but cannot be read.
bool checkSender(EmailMsg& msg, int32_t msgCount, const SenderCheckEnv& env);

}  // namespace qvext

#endif  // QVEXT_SENDERCHECK_H
