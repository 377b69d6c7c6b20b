// RegistryFile.h - the user's registry values on Linux: HKEY_CURRENT_USER
// keys kept in one text file in the registry's export form.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Quelvane]
//   "AppPath"="/opt/quelvane"
//   "Version"="1.0"
//
//   [HKEY_CURRENT_USER\Software\Microsoft\Internet Account Manager\Accounts\00000001]
//   "POP3 Server"="pop.example.com"
//   "POP3 Skip Account"=dword:00000000
//
// Key and value names are compared without case and keep their spelling.
// Paths are given below HKEY_CURRENT_USER, with or without the outer
// backslashes ("\Software\Quelvane\"). A key exists when it is listed or
// when a key below it is.
//
// The file is kept as it was read: lines this reader does not model (default
// values "@=...", keys under other roots, ";" comments, anything it cannot
// read) stay byte for byte with their own line ends, and a write rewrites
// only the line of the value it changes; a new value goes after the last line
// of its key, a new key at the end of the file. A value line that ends in
// "\" at the end of the file would carry on into whatever is written after
// it, so an empty line is put after it first. A key path, value name or text
// holding CR, LF or NUL is refused with a RegistryError (nothing changed).
//
// The file is $QV_REGISTRY_FILE, else $XDG_CONFIG_HOME/Quelvane/HKCU.reg
// (~/.config when XDG_CONFIG_HOME is unset). Every change goes through
// RegistryFile::update: under a lock on the companion file ".lck" the file
// is read afresh, changed and replaced atomically with mode 0600, so the
// watchdog, the administrator, the uninstaller and the installer may write at
// once.
//
//   desktop::RegistryFile reg(desktop::RegistryFile::defaultPath());
//   auto data = reg.read();
//   if (data && data->keyExists("Software\\Quelvane")) ...
//   reg.update([](desktop::RegistryData& d) { d.writeString("Software\\Quelvane", "Version", "1.0"); return true; });
#ifndef DESKTOP_COMMON_REGISTRYFILE_H
#define DESKTOP_COMMON_REGISTRYFILE_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// RegistryError: a value of the wrong type, as the registry facility reports it
// ("Invalid data type for 'POP3 Skip Account'"), or a text refused by a write.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RegistryData {
 public:
  // parse reads the export form; lines it does not know are kept as they
  // are. RegistryError for a text over 4 GiB.
  static RegistryData parse(std::string_view text);
  // text writes the export form: the text parsed, with the changes made since.
  std::string text() const;

  bool keyExists(std::string_view path) const;
  // subKeyNames: the names of the keys directly below path, sorted without case.
  std::vector<std::string> subKeyNames(std::string_view path) const;
  bool valueExists(std::string_view path, std::string_view name) const;
  // readString: a text value; nullopt when absent; RegistryError for another type.
  std::optional<std::string> readString(std::string_view path, std::string_view name) const;
  // readDword: a 32-bit value; nullopt when absent; RegistryError for another type.
  std::optional<uint32_t> readDword(std::string_view path, std::string_view name) const;
  // readBool: readDword != 0.
  std::optional<bool> readBool(std::string_view path, std::string_view name) const;

  // writeString / writeDword create the key and the value when missing;
  // RegistryError when a text holds CR, LF or NUL.
  void writeString(std::string_view path, std::string_view name, std::string_view value);
  void writeDword(std::string_view path, std::string_view name, uint32_t value);
  // createKey makes an empty key when it does not exist.
  void createKey(std::string_view path) { makeKey(path); }
  // deleteValue: true when the value was there.
  bool deleteValue(std::string_view path, std::string_view name);

 private:
  friend class RegistryFile;
  // parseOwned: parse, keeping the text given as it is, without a copy.
  static RegistryData parseOwned(std::string text);

  enum class Type { String, Dword, Other };
  struct Value {
    std::string name;
    Type type = Type::String;
    std::string data;      // the text, the number's 8 hex digits, or the raw right-hand side
    bool changed = false;  // written since the parse: its line is written anew
    bool erased = false;   // a value made since, deleted again
  };
  // The text is kept once, as read, and the reader keeps little beside it:
  // for every key, where its value lines begin, sorted by name without case
  // (the names read again from the text when compared), so a file costs a
  // few bytes a line above its own size whatever its shape. What a write
  // changes is kept aside: value lines written anew or erased, and the
  // values made since, which go to their key's place (in the key's last
  // block, after its last line that is not empty) or after the lines of a
  // key made since at the end of the file. Offsets are 32 bits: a text over
  // 4 GiB is refused.
  struct Key {
    uint32_t pathAt = 0, pathLen = 0;  // the path as first spelled, in text_ (in added_ for a key made since)
    uint32_t insertAt = 0;             // a key read: where its new values go in text_; made: its lines in added_
    uint32_t first = 0, count = 0;     // its value lines read: byName_[first, first + count)
  };
  std::string_view pathOf(uint32_t key) const;
  // findKey: the index in order_ where the key of a path without its outer
  // backslashes is or would go; found tells whether it is there.
  size_t findKey(std::string_view normal, bool& found) const;
  uint32_t makeKey(std::string_view path);
  // lineOf: where the last value line read of that name in key begins, or
  // npos (or when it was erased).
  size_t lineOf(uint32_t key, std::string_view lowerName) const;
  std::optional<Value> findValue(std::string_view path, std::string_view name) const;
  Value& makeValue(std::string_view path, std::string_view name);
  Value valueAt(size_t at) const;  // the value line read that begins at

  std::string text_;   // as read
  std::string added_;  // the lines of keys made since
  std::string eol_ = "\r\n";        // the file's first line end: for new lines
  size_t danglingAt_ = std::string::npos;  // a value line the reader would continue past the end of the text
  std::vector<uint32_t> byName_;   // where the value lines of each key read begin, by name without case, then in order
  std::vector<Key> keys_;          // the keys read, then those made since in the order made
  uint32_t keysRead_ = 0;
  std::vector<uint32_t> order_;    // keys_ sorted by path without case
  std::vector<bool> erased_;       // by where they begin, value lines read that were deleted (empty until one is)
  std::map<uint32_t, Value> written_;  // value lines read that a write reached, by where they begin
  std::vector<Value> made_;            // values made since, in the order made
  std::map<std::pair<uint32_t, std::string>, size_t> madeByName_;  // (key, lower-cased name) -> made_
  std::map<uint32_t, std::vector<size_t>> newValues_;  // key -> made_ indexes, in the order made
};

class RegistryFile {
 public:
  explicit RegistryFile(std::string path) : path_(std::move(path)) {}
  // defaultPath: see above.
  static std::string defaultPath();
  const std::string& path() const { return path_; }

  // read: the file's keys; an empty registry when the file does not exist;
  // nullopt when it exists but cannot be read (or is over 4 GiB).
  std::optional<RegistryData> read() const;
  // update: change is called on a fresh read under the lock and answers
  // whether to write. False when the lock, the read or the write failed. A
  // RegistryError out of change passes through; nothing is written then.
  bool update(const std::function<bool(RegistryData&)>& change) const;

 private:
  std::string path_;
};

// The keys and values this system uses.
inline constexpr std::string_view kQuelvaneKey = "\\Software\\Quelvane\\";
inline constexpr std::string_view kAppPathValue = "AppPath";
inline constexpr std::string_view kVersionValue = "Version";

}  // namespace desktop

#endif  // DESKTOP_COMMON_REGISTRYFILE_H
