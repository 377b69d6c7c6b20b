// ConfigTokens.h - the engine's reading of its key=value settings files.
//
// Built once from a comma-separated list of files and never changed. Lines
// are trimmed; empty lines, "#" comments and "[section]" lines are skipped;
// the key is the text before the first "=" (not trimmed again) and the first
// match over all files, compared without case, wins. A line that no lookup
// can reach, or whose value begins with a blank, is kept as the rule reads
// it and named in notices(), with its file and line number.
//
//   email::util::ConfigTokens ct("Quelvane.cfg,Quelvane.dat,filter.cfg");
//   int port = ct.getIntParam("POP3.Port");          // -1 when missing or empty
//   std::optional<std::string> words = ct.getStringParam("Frequent.Words");
#ifndef EMAIL_UTIL_CONFIGTOKENS_H
#define EMAIL_UTIL_CONFIGTOKENS_H

#include <map>
#include <memory>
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
  // Where the entry stands: the file's name as listed, the section's name
  // (lower case; empty before the first section line) and the line number
  // (from 1, as the reader splits lines). A name is held once for all the
  // entries of its file or section: a section's name may be as long as a
  // line, and thousands of entries may follow it.
  std::shared_ptr<const std::string> file;
  std::shared_ptr<const std::string> section;
  int line = 0;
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
  // find: the entry that a lookup of key takes, or nullptr.
  const ConfigEntry* find(std::string_view key) const;
  // notices: one text for each line that no lookup takes (no "=", nothing
  // before it, a blank before it, a key that an earlier line of its section
  // holds) and for
  // each line whose value begins with a blank, saying where it stands, why,
  // and the key it was probably meant for. Collected while reading; the
  // reader prints nothing of them.
  const std::vector<std::string>& notices() const { return notices_; }
  // firstComplaint: true for the first call about an entry of this object,
  // false after; for a reader that reports a bad value once per load.
  bool firstComplaint(const ConfigEntry& e) const;

  // shownLine: the entry's line for a log line; the value of a key that
  // names a password (IMAP.PassWord, ...) is shown as "...".
  static std::string shownLine(const ConfigEntry& e);
  // isSecret: the key names a password (its value never goes to a log).
  static bool isSecret(std::string_view key);
  static constexpr const char* kHidden = "...";

  // tokenize splits one trimmed line at its first "=".
  static std::optional<ConfigEntry> tokenize(std::string_view line);
  // convertText applies the text-value rules to a raw value.
  static std::string convertText(std::string_view raw);
  // trim removes characters 0 to 32 at both ends.
  static std::string_view trim(std::string_view s);

  const std::vector<ConfigEntry>& entries() const { return tokenTable_; }

 private:
  // Names: each file's name, and each section's name within its file, held once.
  struct Names {
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> files;
    std::map<std::pair<const std::string*, std::string>, std::shared_ptr<const std::string>> sections;
    std::shared_ptr<const std::string> section(const std::shared_ptr<const std::string>& file, std::string name);
  };

  void readFile(const std::shared_ptr<const std::string>& name, Names& names);
  void takeLine(const std::shared_ptr<const std::string>& file, const std::shared_ptr<const std::string>& section,
                int lineNo, std::string_view t);

  std::vector<ConfigEntry> tokenTable_;
  std::vector<std::string> notices_;
  // Entries already complained about, shared by copies of this object.
  struct Complaints;
  std::shared_ptr<Complaints> complaints_;
};

}  // namespace email::util

#endif  // EMAIL_UTIL_CONFIGTOKENS_H
