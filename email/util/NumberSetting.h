// NumberSetting.h - a whole-number setting as the engine reads it, and why
// it reads as not set.
//
// The engine takes a number setting from the first line whose key is the
// setting's name (the text before the first "=", without case); a missing
// key, an empty value or a value that is no plain decimal number counts as
// not set. Programs that say what the engine will do with a setting (the
// watchdog, qv_model for the scripts) read it here, so that all agree, and
// name the line that was not taken.
//
//   email::util::ConfigTokens ct("Quelvane.cfg,Quelvane.dat,filter.cfg");
//   auto port = email::util::readNumberSetting(ct, "POP3.Port");
//   if (!port.value) say("the proxy has no port: " + port.why);
#ifndef EMAIL_UTIL_NUMBERSETTING_H
#define EMAIL_UTIL_NUMBERSETTING_H

#include <optional>
#include <string>
#include <string_view>

#include "email/util/ConfigTokens.h"

namespace email::util {

struct NumberReading {
  // value: the number; nullopt when the engine reads the setting as not set.
  std::optional<int> value;
  // why: when value is nullopt, why, with the file and line where the
  // setting stands (or a line that was meant for it but is not taken),
  // such as: POP3.Port is not a number: "POP3.Port= 15122" (Quelvane.cfg
  // line 4).
  std::string why;
};

// readNumberSetting: key read as the engine's number readers read it.
NumberReading readNumberSetting(const ConfigTokens& ct, std::string_view key);

// isNumberSetting: the engine reads key as a whole number (POP3.Port,
// IMAP.Frequency, Max.Messages...), compared without case.
bool isNumberSetting(std::string_view key);

}  // namespace email::util

#endif  // EMAIL_UTIL_NUMBERSETTING_H
