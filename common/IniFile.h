// IniFile.h - the small INI reader of the libraries and desktop programs.
//
// [section] lines, key=value lines; section and key names compared without
// case; the first match wins; values trimmed of blanks and control
// characters and otherwise taken as they stand (no quote stripping, no
// escapes, no list splitting). Lines starting ";" are comments. A line ends
// at CR LF, at LF or at a lone CR.
//
//   auto ini = common::IniFile::load("filter.cfg");       // nullopt: unreadable
//   std::string v = common::IniFile::readString("filter.cfg", "Filter", "Spam.Words", "");
//   int f = common::IniFile::readInt("Quelvane.cfg", "SYSTEM", "AddrBook.Frequency", 60);
#ifndef COMMON_INIFILE_H
#define COMMON_INIFILE_H

#include <optional>
#include <string>
#include <string_view>

namespace common {

class IniFile {
 public:
  // parse reads INI text.
  static IniFile parse(std::string_view text);
  // load reads a file; nullopt when the file is missing or cannot be read.
  static std::optional<IniFile> load(const std::string& path);

  // value: the first value of key in section; nullopt when absent.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  std::string getString(std::string_view section, std::string_view key, std::string_view def) const;
  // sectionOf: the first section (named as written) in which key stands.
  std::optional<std::string> sectionOf(std::string_view key) const;
  // getInt: the value as a decimal integer; def when absent or not a number.
  int getInt(std::string_view section, std::string_view key, int def) const;

  // readString / readInt open the file for this one read: a missing file,
  // section or key gives the default.
  static std::string readString(const std::string& path, std::string_view section,
                                std::string_view key, std::string_view def);
  static int readInt(const std::string& path, std::string_view section, std::string_view key, int def);

 private:
  // The text is kept as it was read and each lookup reads it afresh: a
  // record per key would hold the section's name once per key, and the
  // programs look up a few dozen keys at most.
  std::string text_;
};

}  // namespace common

#endif  // COMMON_INIFILE_H
