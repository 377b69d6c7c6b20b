// ConfigTokens.h - the engine's reading of its key=value settings files.
//
// Built once from a comma-separated list of files and never changed. Lines
// are trimmed; empty lines, "#" comments and "[section]" lines are skipped;
// the key is the text before the first "=" (not trimmed again) and the first
// match over all files, compared without case, wins.
//
//   email::util::ConfigTokens ct("Quelvane.cfg,Quelvane.dat,filter.cfg");
//   int port = ct.getIntParam("POP3.Port");          // -1 when missing or empty
//   std::optional<std::string> words = ct.getStringParam("Frequent.Words");
#ifndef EMAIL_UTIL_CONFIGTOKENS_H
#define EMAIL_UTIL_CONFIGTOKENS_H

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace email::util {

// NumberFormatError: a settings value that should be a number is not one.
class NumberFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConfigEntry {
  std::string key;
  std::string value;
};

class ConfigTokens {
 public:
  // Reads every file of fileList at once, one log line per file.
  explicit ConfigTokens(const std::string& fileList);

  // getStringParam: the value with quotes turned into blanks, ", " and " ,"
  // made ",", trimmed; nullopt when the key is not present.
  std::optional<std::string> getStringParam(std::string_view key) const;
  // getIntParam: -1 when missing or empty; NumberFormatError when the value
  // is not a plain decimal 32-bit integer.
  int getIntParam(std::string_view key) const;
  // getDoubleParam: -1.0 when missing or empty; NumberFormatError otherwise
  // when not a number.
  double getDoubleParam(std::string_view key) const;
  // getBoolParam: "1", or a value beginning with t or y in any case.
  bool getBoolParam(std::string_view key) const;
  // rawValue: the value as it stands in the file, or nullptr.
  const std::string* rawValue(std::string_view key) const;

  // tokenize splits one trimmed line at its first "=".
  static std::optional<ConfigEntry> tokenize(std::string_view line);
  // convertText applies the text-value rules to a raw value.
  static std::string convertText(std::string_view raw);
  // trim removes characters 0 to 32 at both ends.
  static std::string_view trim(std::string_view s);

  const std::vector<ConfigEntry>& entries() const { return tokenTable_; }

 private:
  void readFile(const std::string& name);

  std::vector<ConfigEntry> tokenTable_;
};

}  // namespace email::util

#endif  // EMAIL_UTIL_CONFIGTOKENS_H
