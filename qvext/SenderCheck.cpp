// SenderCheck.cpp - the sender check.
#include "qvext/SenderCheck.h"

#include <optional>

#include "common/CommaText.h"
#include "common/Cp1252.h"
#include "common/IniFile.h"
#include "platform/Files.h"
#include "qvext/AddressBook.h"
#include "qvext/Trace.h"

namespace qvext {
namespace {

// Scans in order and returns the index of the first entry whose upper-case form occurs anywhere in
// upperText, or -1. Empty entries are skipped because find("") matches at position 0 of any text,
// so one empty entry would otherwise match every message.
int findInUpper(const std::vector<std::string>& upper, std::string_view upperText) {
  for (size_t i = 0; i < upper.size(); ++i) {
    if (upper[i].empty()) continue;
    if (upperText.find(upper[i]) != std::string_view::npos) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// While the watch reports no change, the cached lists are returned without touching the file.
// Otherwise the lists are rebuilt from [Filter], one list per key in kKeyNames.
const FilterLists::Lists& FilterLists::current(const std::string& file) {
  if (!watch_.changed(file)) return lists_;
  std::optional<common::IniFile> ini = common::IniFile::load(file);
  // A read is counted even when the load fails, so reads() also counts failed attempts.
  ++reads_;
  Lists fresh;
  if (ini) {
    for (size_t k = 0; k < kKeys; ++k) {
      fresh[k].entries = common::splitList(ini->getString("Filter", kKeyNames[k], ""));
      for (const std::string& e : fresh[k].entries) fresh[k].upper.push_back(common::asciiUpper(e));
    }
  } else if (platform::fileExists(file)) {
    // The throw comes before lists_ is replaced and before taken(), so the previous lists stay and
    // the next call tries the file again. A missing file instead gives all-empty lists and is
    // marked as taken.
    throw FilterReadError("cannot read " + file);
  }
  // lists_ is replaced only after every list is built, so callers never see a half-filled set.
  lists_ = std::move(fresh);
  watch_.taken();
  return lists_;
}

// Copies and upper-cases the list on every call; upperText must already be upper case, since only
// the entries are converted here.
int findInList(const std::vector<std::string>& list, std::string_view upperText) {
  std::vector<std::string> upper;
  upper.reserve(list.size());
  for (const std::string& e : list) upper.push_back(common::asciiUpper(e));
  return findInUpper(upper, upperText);
}

bool checkSender(EmailMsg& msg, int32_t msgCount, const SenderCheckEnv& env) {
  AddressBook& book = env.book ? *env.book : AddressBook::instance();
  size_t entries = 0;
  if (book.takeFresh(entries)) trace("   addrbook.size = " + std::to_string(entries));

  const std::string FROM = common::asciiUpper(msg.from());
  std::string verdict;
  if (!env.makerDomain.empty() && FROM.find("@" + common::asciiUpper(env.makerDomain)) != std::string::npos) {
    verdict = "GOOD: " + msg.from() + " Oh boy!  A message from home!!!";
  }
  if (verdict.empty()) {
    int at = findInUpper(book.upperList(), FROM);
    // The match runs on upperList() but the verdict quotes list() at the same index, so the two
    // must stay aligned.
    if (at >= 0) verdict = "GOOD: " + book.list()[static_cast<size_t>(at)] + " found in address book";
  }
  if (verdict.empty()) {
    const std::string recipients = msg.recipients();
    const std::string RECIPIENTS = common::asciiUpper(recipients);
    const std::string SUBJECT = common::asciiUpper(msg.subject());
    // This trace line appears only when neither the maker domain nor the address book decided.
    trace("~~~~~  " + recipients);
    struct Rule {
      FilterLists::Key key;
      const std::string* text;
      const std::string* orText;
      const char* prefix;
      const char* suffix;
    };
    const Rule rules[] = {
        {FilterLists::kSafeAddresses, &FROM, nullptr, "GOOD: ", " found in Safe.Addresses"},
        {FilterLists::kMailingLists, &FROM, &RECIPIENTS, "GOOD: ", " found in Mailing.List"},
        {FilterLists::kSafeDomains, &FROM, nullptr, "GOOD: ", " found in Safe.Domains"},
        {FilterLists::kBlockAddresses, &FROM, nullptr, "ERROR: ", " found in Block.Addr"},
        {FilterLists::kBlockDomains, &FROM, nullptr, "ERROR: ", " found in Block.Domains"},
        {FilterLists::kSpamWords, &SUBJECT, nullptr, "ERROR: ", " found in Spam.Words"},
        {FilterLists::kFromWords, &FROM, nullptr, "ERROR: ", " found in From.Words"},
    };
    FilterLists& cache = *env.lists;
    // The lock covers both current() and the scan, because the returned reference is valid only
    // until the next current() call.
    std::lock_guard<std::mutex> lock(cache.mutex());
    const FilterLists::Lists& lists = cache.current(env.filterFile);
    for (const Rule& r : rules) {
      const FilterLists::List& list = lists[r.key];
      int at = findInUpper(list.upper, *r.text);
      // Only the mailing-list rule has an orText, so a list address may appear in the recipients
      // instead of From.
      if (at < 0 && r.orText) at = findInUpper(list.upper, *r.orText);
      if (at >= 0) {
        verdict = r.prefix + list.entries[static_cast<size_t>(at)] + r.suffix;
        break;
      }
    }
  }
  // Without a hit the message's verdict is left untouched and nothing is traced.
  if (verdict.empty()) return false;
  msg.setVerdict(verdict);
  trace(std::to_string(msgCount) + " " + verdict);
  return true;
}

}  // namespace qvext
