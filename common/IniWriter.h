// IniWriter.h - changing values of an INI settings file that other programs
// read at any moment ("Quelvane.cfg", "filter.cfg").
//
// An edit is one locked read-change-write: a companion lock file
// (path + ".lck", held with an advisory lock) keeps writers apart, the file is
// read again under it, changed, and replaced atomically, so a reader never
// sees half a file and a change made by another program meanwhile is kept.
// A value is written as "key=value" without blanks; an existing key keeps its
// line, its place and its spelling; a missing key goes at the end of its
// section, a missing section at the end of the file. Lines split exactly as
// the reader splits them (at CR LF, LF or a lone CR); every line the edit
// does not change stays byte for byte with its own line end, and a new line
// takes the line end of the line before it. A section name, key or value
// holding CR, LF or NUL is refused: it would make lines of its own, so the
// whole edit writes nothing and reports failure. The file keeps mode 0600.
//
//   common::editIni("filter.cfg", [](common::IniText& ini) {
//     auto safe = ini.value("Filter", "Safe.Addresses").value_or("");
//     ini.setValue("Filter", "Safe.Addresses", safe + ",a@b.c");
//   });
#ifndef COMMON_INIWRITER_H
#define COMMON_INIWRITER_H

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// IniText: the lines of one INI file, changed in place.
class IniText {
 public:
  explicit IniText(std::string_view text);
  // value reads like IniFile (names without case, first match, trimmed).
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // setValue: false, with nothing changed, when a name or the value holds
  // CR, LF or NUL; the text then counts as refused.
  bool setValue(std::string_view section, std::string_view key, std::string_view value);
  bool refused() const { return refused_; }
  std::string str() const;

 private:
  // The text is kept whole, as read; a change splices it.
  std::string text_;
  std::string eol_ = "\r\n";  // the file's first line end: for lines added at the end
  bool refused_ = false;
};

// editIni runs change on the file's current text (empty when the file is
// missing) and writes the result back; false when the file could not be
// locked, read or written, or when change made a refused setValue (nothing is
// changed then).
bool editIni(const std::string& path, const std::function<void(IniText&)>& change);

// writeIniString is editIni for one value.
bool writeIniString(const std::string& path, std::string_view section, std::string_view key, std::string_view value);

}  // namespace common

#endif  // COMMON_INIWRITER_H
