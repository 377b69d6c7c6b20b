// IniUpdate.h - writing settings files that the engine and the desktop
// programs share ("Quelvane.cfg", "filter.cfg").
//
// IniText edits an INI text line by line and keeps everything it does not
// change: comments, blank lines, other keys, the file's line ends. setValue
// replaces the first line of the key in its section in place (section and
// key compared without case, the line's own key spelling kept), adds a
// missing key after the last key line of its section and a missing section at
// the end. Lines are written "key=value" without blanks, because the engine
// takes the text before "=" as the key without trimming it again.
//
// updateIniFile is the one way to change such a file: under the writers' lock
// (the companion file path + ".lock") it reads the file afresh, lets the
// caller change it and replaces it atomically with mode 0600 (the files hold
// passwords), so a reader never sees half a file and two writers never lose
// each other's change.
//
//   common::updateIniFile("Quelvane.cfg", [](common::IniText& ini) {
//     ini.setValue("Advanced", "Pop3.Port", "1110");
//     return true;                                  // false: write nothing
//   });
#ifndef COMMON_INIUPDATE_H
#define COMMON_INIUPDATE_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class IniText {
 public:
  explicit IniText(std::string_view text = {});

  // value: the first value of key in section (trimmed), nullopt when absent.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // setValue writes key=value into section as described above.
  void setValue(std::string_view section, std::string_view key, std::string_view value);
  // text: the whole text with the file's line ends (CR LF when the text read
  // had them, else LF).
  std::string text() const;

 private:
  struct Line {
    std::string text;
  };
  // find gives the index of the key's line, or of where the section ends.
  std::optional<size_t> findKey(std::string_view section, std::string_view key) const;
  std::optional<size_t> sectionEnd(std::string_view section) const;

  std::vector<std::string> lines_;
  std::string eol_ = "\n";
  bool finalEol_ = true;
};

// updateIniFile: see above. A missing file starts empty. False when the lock
// could not be taken, the file could not be read or written; true otherwise
// (also when change asked for no write).
bool updateIniFile(const std::string& path, const std::function<bool(IniText&)>& change);

}  // namespace common

#endif  // COMMON_INIUPDATE_H
