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
  // parse reads the export form; lines it does not know are kept as they are.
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
  enum class Type { String, Dword, Other };
  struct Value {
    std::string name;
    Type type;
    std::string data;  // the text, the number's 8 hex digits, or the raw right-hand side
    bool changed = false;  // written since the parse: its line is written anew
    bool erased = false;
  };
  // The text is kept as read; pieces_ lists it in order: runs of lines this
  // reader does not change (kept as one piece however many lines they hold),
  // value lines, lines added for new keys, and in every key's last block,
  // after its last line that is not empty, the place where the key's new
  // values go. A new value costs no walk over the key's lines.
  enum class PieceKind : unsigned char { Source, Added, Value, Insert };
  struct Piece {
    PieceKind kind;
    bool dangling = false;  // a value the reader would continue onto the next line
    size_t begin = 0;       // Source, Value: in text_; Added: in added_
    size_t contentEnd = 0;  // Value: the end of its bytes before the line end
    size_t end = 0;
    size_t ref = 0;         // Value: an index of values_; Insert: of inserts_
  };
  struct Insert {
    std::string eol;            // the line end of new values
    std::vector<size_t> values; // indexes of values_, in the order made
  };
  struct Key {
    std::string path;    // below HKEY_CURRENT_USER, without outer backslashes
    size_t insert = 0;   // where new values go (an index of inserts_)
    std::map<std::string, std::vector<size_t>> values;  // by lower-cased name; the last one counts
  };
  const Key* findKey(std::string_view path) const;
  Key& makeKey(std::string_view path);
  const Value* findValue(std::string_view path, std::string_view name) const;
  Value& makeValue(std::string_view path, std::string_view name);
  void addLines(std::string_view lines);

  std::string text_;   // as read
  std::string added_;  // the lines of keys made since
  std::vector<Piece> pieces_;
  std::vector<Insert> inserts_;
  std::vector<Value> values_;
  std::map<std::string, Key> keys_;  // by lower-cased path
  std::string eol_ = "\r\n";        // the file's first line end: for new lines
};

class RegistryFile {
 public:
  explicit RegistryFile(std::string path) : path_(std::move(path)) {}
  // defaultPath: see above.
  static std::string defaultPath();
  const std::string& path() const { return path_; }

  // read: the file's keys; an empty registry when the file does not exist;
  // nullopt when it exists but cannot be read.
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
