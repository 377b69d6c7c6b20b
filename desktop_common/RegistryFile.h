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
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// RegistryError: a value of the wrong type, as the registry facility reports it
// ("Invalid data type for 'POP3 Skip Account'").
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RegistryData {
 public:
  // parse reads the export form; lines it does not know are dropped.
  static RegistryData parse(std::string_view text);
  // text writes the export form (a file parsed and written unchanged comes
  // back byte for byte when it was written by text()).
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

  // writeString / writeDword create the key and the value when missing.
  void writeString(std::string_view path, std::string_view name, std::string_view value);
  void writeDword(std::string_view path, std::string_view name, uint32_t value);
  // createKey makes an empty key when it does not exist.
  void createKey(std::string_view path) { makeKey(path); }
  // deleteValue: true when the value was there.
  bool deleteValue(std::string_view path, std::string_view name);

 private:
  struct Value {
    std::string name;
    enum class Type { String, Dword, Other } type;
    std::string data;  // the text, the number's 8 hex digits, or the raw right-hand side
  };
  struct Key {
    std::string path;  // below HKEY_CURRENT_USER, without outer backslashes
    std::vector<Value> values;
  };
  const Key* findKey(std::string_view path) const;
  Key& makeKey(std::string_view path);
  const Value* findValue(std::string_view path, std::string_view name) const;
  Value& makeValue(std::string_view path, std::string_view name);

  std::vector<Key> keys_;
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
  // whether to write. False when the lock, the read or the write failed.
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
