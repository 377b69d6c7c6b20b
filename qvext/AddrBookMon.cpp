// AddrBookMon.cpp - the address-book monitor and its load-time read.
#include "qvext/AddrBookMon.h"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/AddrBookExport.h"
#include "common/CommaText.h"
#include "common/ExceptionText.h"
#include "common/IniFile.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileHandle.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "qvext/Trace.h"

namespace qvext {
namespace {

const char* kBook = "addr.book";
const char* kBackup = "addrbook.bak";
const char* kMarker = "AddrRead";
const char* kSettings = "Quelvane.cfg";

using GetEmailListFn = int32_t (*)(const char*, int32_t);

// The marker exists from here until the read or rebuild ends; LoadAddressBook gives up when the
// append fails.
bool makeMarker() { return platform::appendToFile(kMarker, ""); }

// age: the file's modification time in nanoseconds (-1 when missing), so
// two rebuilds within a second still tell apart.
int64_t age(const char* name) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(name, ec);
  // A failed lookup, such as a missing file, gives -1; UpdateAddrBook treats that as nothing to
  // reload unless forced.
  if (ec) return -1;
  const auto sys = std::chrono::file_clock::to_sys(t);  // the file clock's own epoch lies in the future
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
}

// firstLineEntries: the entries of the file's first line.
std::optional<std::vector<std::string>> firstLineEntries(const char* name) {
  auto text = platform::readFile(name);
  if (!text) return std::nullopt;
  // Only the text before the first CR or LF is split: "a,b\r\nc" gives a and b. A file without a
  // line break is split whole (npos keeps all of it), and an empty file gives an empty list.
  return common::splitList(std::string_view(*text).substr(0, text->find_first_of("\r\n")));
}

// The real wait: a minute that only the end of the process cuts short.
class ThreadSleeper : public MonitorSleeper {
 public:
  bool sleepMs(int64_t ms) override {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate's last value is returned: false after the full wait without stopped_, so
    // sleepMs says go on; true once stopped_ is set, so sleepMs returns false and run ends.
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

}  // namespace

bool LoadAddressBook(AddressBook& book) {
  if (!makeMarker()) return false;
  bool ok = true;
  // DumpAddrBook renames the book to the backup before Contaxa writes, so a lone backup becomes
  // the book again before the read.
  if (!platform::fileExists(kBook) && platform::fileExists(kBackup)) platform::renameFile(kBackup, kBook);
  std::error_code ec;
  // A folder named addr.book still exists here, so its read is tried and fails, and the load
  // returns false.
  if (std::filesystem::exists(kBook, ec)) {
    auto entries = firstLineEntries(kBook);
    if (entries) {
      book.setList(std::move(*entries));
    } else {
      ok = false;
    }
  } else {
    // No book at all is not an error: the list in use becomes empty.
    book.setList({});
  }
  // Reached both after a read and after a failed read; only a failed marker returns earlier.
  platform::deleteFile(kMarker);
  return ok;
}

void AddrBookMon::DumpAddrBook(bool repeat) {
  if (platform::fileExists(kBook)) {
    std::error_code ec;
    // A backup that cannot be removed ends the rebuild before the library is opened, leaving
    // addr.book untouched.
    if (std::filesystem::exists(std::filesystem::symlink_status(kBackup, ec)) && !platform::deleteFile(kBackup)) {
      trace("ERROR: DeleteFile(addrbook.bak) FAILED");
      return;
    }
    if (!platform::renameFile(kBook, kBackup)) {
      trace("ERROR: RenameFile(addr.book, addrbook.bak) FAILED");
      return;
    }
  }
  std::string why;
  // The library is opened for each rebuild and closed after it, so each call meets a freshly
  // loaded library; a failed open leaves lib empty and counts as a failed rebuild.
  std::optional<platform::DynamicLibrary> lib = platform::DynamicLibrary::open(o_.contaxaPath, &why, true);
  makeMarker();
  bool ok = false;
  try {
    if (lib) {
      auto fn = reinterpret_cast<GetEmailListFn>(lib->symbol("GetEmailList", &why));
      // A negative result is a failure; a repeat passes common::kExportRepeat as the second
      // argument, any other call 0.
      if (fn) ok = fn(kBook, repeat ? common::kExportRepeat : 0) >= 0;
    }
  } catch (...) {
    trace("^^^ DumpAddrBookException : " + common::exceptionText(std::current_exception()));
    ok = false;
  }
  // On failure the partial file is deleted and the backup renamed back, so addr.book holds the old
  // bytes and no backup is left; nothing is published.
  if (!ok) {
    platform::deleteFile(kBook);
    platform::renameFile(kBackup, kBook);
  }
  if (lib) lib->close();
  platform::deleteFile(kMarker);
}

void AddrBookMon::UpdateAddrBook(bool force) {
  const int64_t now = age(kBook);
  // Unforced, the book is reloaded only when its time is later than at the last load: with
  // lastAge_ 1000, a file at 1000 is skipped and one at 1001 reloaded. Forced, a missing file
  // reaches the read and throws.
  if (!force && (now == -1 || now <= lastAge_)) return;
  trace("  Reloading Address Book...");
  auto entries = firstLineEntries(kBook);
  if (!entries) throw std::runtime_error("cannot read addr.book");
  const size_t n = entries->size();
  // n is taken before the move; the sender check picks the list up later through takeFresh.
  o_.book->publish(std::move(*entries));
  // Set only after a successful read, so after a throw a later unforced call still sees the file
  // as newer.
  lastAge_ = now;
  trace("  ...Address Book loaded [" + std::to_string(n) + "]");
}

void AddrBookMon::run() {
  // Any exception from a step is traced and swallowed, so one failure never ends the thread.
  auto guarded = [](auto&& step) {
    try {
      step();
    } catch (...) {
      trace("^^^ AddrBookMonException : " + common::exceptionText(std::current_exception()));
    }
  };
  guarded([&] {
    DumpAddrBook();
    DumpAddrBook(true);  // says nothing the first one has said
  });
  // The time is taken after the start-up rebuilds, so the forced reload and later unforced checks
  // compare against the rebuilt file.
  lastAge_ = age(kBook);
  guarded([&] { UpdateAddrBook(true); });
  int count = 0;
  for (;;) {
    int frequency = 60;
    // Reset to 60 before each read, so a failed read falls back to the default; a changed value
    // takes effect within a minute.
    guarded([&] { frequency = common::IniFile::readInt(kSettings, "SYSTEM", "AddrBook.Frequency", 60); });
    if (!o_.sleeper->sleepMs(60000)) return;
    ++count;
    // ">=": a value lowered below the minutes already counted still rebuilds.
    if (frequency > 0 && count >= frequency) {
      // With 60, rebuilds come at minutes 60, 120 and so on; a value of 0 or below never rebuilds,
      // though count keeps rising.
      count = 0;
      guarded([&] {
        DumpAddrBook();
        // Unforced, so the list is reloaded only when the rebuild left a newer file.
        UpdateAddrBook(false);
      });
    }
  }
}

bool startAddressBook() {
  AddressBook& book = AddressBook::instance();
  // A failed read returns before any thread starts, so no monitor runs for a failed load.
  if (!LoadAddressBook(book)) return false;
  // Never freed: the thread runs for the rest of the process's life.
  auto* sleeper = new ThreadSleeper;
  // The library is looked up beside the executable; the book is the library-wide instance.
  auto* mon = new AddrBookMon({platform::executableDirectory() + "/libcontaxa.so", &book, sleeper});
  std::thread([mon] {
    platform::setThreadName("AddrBookMon");
    mon->run();
  }).detach();
  return true;
}

}  // namespace qvext
