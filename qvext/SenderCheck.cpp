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

// One filter list, read from the file when its turn comes.
std::vector<std::string> readList(const std::string& file, std::string_view key) {
  std::optional<common::IniFile> ini = common::IniFile::load(file);
  if (!ini) {
    if (platform::fileExists(file)) throw FilterReadError("cannot read " + file);
    return {};
  }
  return common::splitList(ini->getString("Filter", key, ""));
}

}  // namespace

int findInList(const std::vector<std::string>& list, std::string_view upperText) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].empty()) continue;
    if (upperText.find(common::asciiUpper(list[i])) != std::string_view::npos) return static_cast<int>(i);
  }
  return -1;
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
    int at = findInList(book.list(), FROM);
    if (at >= 0) verdict = "GOOD: " + book.list()[static_cast<size_t>(at)] + " found in address book";
  }
  if (verdict.empty()) {
    const std::string recipients = msg.recipients();
    const std::string RECIPIENTS = common::asciiUpper(recipients);
    const std::string SUBJECT = common::asciiUpper(msg.subject());
    trace("~~~~~  " + recipients);
    struct Rule {
      const char* key;
      const std::string* text;
      const std::string* orText;
      const char* prefix;
      const char* suffix;
    };
    const Rule rules[] = {
        {"Safe.Addresses", &FROM, nullptr, "GOOD: ", " found in Safe.Addresses"},
        {"Mailing.Lists", &FROM, &RECIPIENTS, "GOOD: ", " found in Mailing.List"},
        {"Safe.Domains", &FROM, nullptr, "GOOD: ", " found in Safe.Domains"},
        {"Block.Addresses", &FROM, nullptr, "ERROR: ", " found in Block.Addr"},
        {"Block.Domains", &FROM, nullptr, "ERROR: ", " found in Block.Domains"},
        {"Spam.Words", &SUBJECT, nullptr, "ERROR: ", " found in Spam.Words"},
        {"From.Words", &FROM, nullptr, "ERROR: ", " found in From.Words"},
    };
    for (const Rule& r : rules) {
      std::vector<std::string> list = readList(env.filterFile, r.key);
      int at = findInList(list, *r.text);
      if (at < 0 && r.orText) at = findInList(list, *r.orText);
      if (at >= 0) {
        verdict = r.prefix + list[static_cast<size_t>(at)] + r.suffix;
        break;
      }
    }
  }
  if (verdict.empty()) return false;
  msg.setVerdict(verdict);
  trace(std::to_string(msgCount) + " " + verdict);
  return true;
}

}  // namespace qvext
