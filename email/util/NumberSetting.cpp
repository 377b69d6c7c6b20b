/*
 * Reads a setting the way the engine's number readers do: the first matching entry, taken as an
 * int only when it parses and is not empty. When the setting reads as not set, it reports why and
 * quotes the file and line. It also lists the settings the engine reads as whole numbers.
 */
#include "email/util/NumberSetting.h"

#include "common/Cp1252.h"

namespace email::util {

namespace {

// at: "\"LINE\" (FILE line N)" for a message.
std::string at(const ConfigEntry& e) {
  return "\"" + ConfigTokens::shownLine(e) + "\" (" + *e.file + " line " + std::to_string(e.line) + ")";
}

}  // namespace

NumberReading readNumberSetting(const ConfigTokens& ct, std::string_view key) {
  const std::string name(key);
  // A value that getIntParam rejects throws NumberFormatError, which becomes "is not a number". "
  // 15122" fails here too, because of its leading blank.
  if (const ConfigEntry* e = ct.find(key)) {
    try {
      int n = ct.getIntParam(key);
      // The empty check decides "is empty" whatever getIntParam returned, so "POP3.Port=" never
      // reads as a number.
      if (!e->value.empty()) return {n, {}};
      return {std::nullopt, name + " is empty: " + at(*e)};
    } catch (const NumberFormatError&) {
      return {std::nullopt, name + " is not a number: " + at(*e)};
    }
  }
  // A line meant for the key that no lookup takes: a blank before its "=".
  for (const auto& e : ct.entries()) {
    // A raw key such as "POP3.Port " matches once trimmed, so the message names that line rather
    // than only saying "not set".
    if (common::equalsNoCase(ConfigTokens::trim(e.key), key))
      return {std::nullopt, name + " is not set: " + at(e) + " is not taken (the blank before \"=\" is part of its key)"};
  }
  return {std::nullopt, name + " is not set"};
}

bool isNumberSetting(std::string_view key) {
  // Keys are compared without case, so "imap.frequency" counts.
  static constexpr std::string_view kNumbers[] = {"POP3.Port",     "IMAP.Frequency", "IMAP.Delay",
                                                  "HOTMAIL.Frequency", "Max.Messages", "Max.Tokens",
                                                  "WordCount.Threshhold"};
  for (auto k : kNumbers)
    if (common::equalsNoCase(k, key)) return true;
  return false;
}

}  // namespace email::util
