// AdminCore.h - what the administrator does, without a window: it loads the
// settings into the values its controls show, writes what changed on Apply,
// keeps the seven filter lists, and starts and stops the system.
//
// The form (QV_AdminU.h) copies its controls into AdminValues and calls the
// core; tests drive the core alone.
//
//   desktop::AdminCore core(seams);
//   desktop::AdminValues v = core.LoadSettings();
//   v.pop3Port = "1110";
//   desktop::ApplyResult r = core.Apply(v);   // r.ok false: r.message was shown
#ifndef QV_ADMINISTRATOR_ADMINCORE_H
#define QV_ADMINISTRATOR_ADMINCORE_H

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_common/MessageBoxSeam.h"
#include "desktop_common/WindowMessage.h"

namespace desktop {

// The seven filter lists, in the order of the list window's modes.
enum FilterList { SafeAddresses, BlockAddresses, SafeDomains, BlockDomains, MailingLists, SpamWords, FromWords };
inline constexpr int kFilterListCount = 7;
// FilterListKey: the [Filter] key of a list ("Safe.Addresses" ...).
std::string_view FilterListKey(int list);
// FilterListCaption: the list window's column caption ("Trusted Email" ...).
std::string_view FilterListCaption(int list);

// The values the controls show.
struct AdminValues {
  bool blockForeign = false, enablePop3 = false, exchange = false, remind = false, schedule = false;
  int timeZoneIndex = 1;  // Eastern, Central, Mountain, Pacific
  int scheduleIndex = 0;  // the hour; 0 none, 24 midnight
  std::string pop3Port, addressFreq, imapUser, imapPassword, imapHost, imapFreq, hotmailUser, hotmailPassword,
      hotmailFreq;
  bool operator==(const AdminValues&) const = default;
};

struct ApplyResult {
  bool ok = true;
  std::string message;  // the conversion message that stopped Apply
};

struct AdminSeams {
  IMessageBox* box = nullptr;
  std::string registryPath;
  // The installation folder: the current folder the administrator inherits.
  std::string installDir;
  std::function<bool(std::string_view name, const std::string& dir)> isRunning;
  std::function<bool(const std::string& dir, std::string_view name)> start;
  // sendStop sends the stop message to the watchdog of the installation in
  // dir and waits for it to have stopped the engine; its reply line goes to
  // reply.
  std::function<SendResult(const std::string& dir, std::string* reply)> sendStop;
};

// RealAdminSeams: this system's processes, the registry file and the stop
// message, in the current folder; the box is the caller's.
AdminSeams RealAdminSeams();

// The texts the administrator shows.
inline constexpr std::string_view kAlreadyRunning = "Quelvane is Already Running";
inline constexpr std::string_view kFailedToStart = "Quelvane Has Failed to Start!";
inline constexpr std::string_view kTrainingFailed = "Could not start training process!";
inline constexpr std::string_view kEngineKilled =
    "Quelvane did not stop in time and had to be ended by force.\n"
    "Messages it had not yet stored are not in its store.";
inline constexpr std::string_view kMisconfiguredList = "Misconfigured List Request";
inline constexpr std::string_view kBadMode = "DeleteString : Bad Mode";

// SelectTimeZone: "EST" 0, "CST" 1, "MST" 2, "PST" 3, anything else 1.
int SelectTimeZone(std::string_view code);
// TimeZoneCode: 0 "EST", 2 "MST", 3 "PST", any other "CST".
std::string TimeZoneCode(int index);
// ScheduleTime: the hour as "HH:00" ("00:00", "07:00", "24:00").
std::string ScheduleTime(int index);
// ScheduleHour: the schedule index of a "RetrainBAO.Time" value: the number
// before the first ":" (1 to 24), 0 for anything else.
int ScheduleHour(std::string_view value);
// ParseInteger: a whole number as the platform's conversion reads it
// (optional sign, decimal digits); nullopt otherwise.
std::optional<int> ParseInteger(std::string_view text);
// ConversionMessage: "'<text>' is not a valid integer value".
std::string ConversionMessage(std::string_view text);
// LineBreakMessage: a field that holds CR, LF or NUL, which would make lines
// of their own in the settings file ("The IMAP Host may not contain ...").
std::string LineBreakMessage(std::string_view field);

class AdminCore {
 public:
  explicit AdminCore(AdminSeams seams);

  // Caption: "Quelvane " + the registry's "Version" (or "1.0") + " Administrator".
  std::string Caption() const;
  // LoadSettings reads "Quelvane.cfg" and "filter.cfg" of the installation
  // folder, remembers the values for Apply and gives them for the controls.
  AdminValues LoadSettings();
  // Apply writes what changed, in the settings' order; a field that is not a
  // whole number (or a port outside 1 to 65535), a text field or a new list
  // entry that holds a line break or NUL stops it there with the message
  // shown: what was written before it stays, the lists are not written. The lists are merged into a fresh read of "filter.cfg", so an
  // entry another program added or removed meanwhile stays so.
  ApplyResult Apply(const AdminValues& v);

  // The lists, sorted without case.
  const std::vector<std::string>& List(int list) const { return lists_.at(size_t(list)); }
  // AddEntry: text not empty and not in the list (without case): added, and
  // the message to show; otherwise "" (nothing shown).
  std::string AddEntry(int list, const std::string& text);
  // DeleteString removes text (compared without case) from the list; false
  // for a list number out of range.
  bool DeleteString(int list, const std::string& text);

  // StartQV: Apply, then the watchdog unless the engine runs.
  void StartQV(const AdminValues& v);
  // StopQV sends the stop message to the watchdog and waits for it; says
  // so when the watchdog had to kill the engine.
  void StopQV();
  void RunNow();

 private:
  std::string path(const char* name) const;

  AdminSeams s_;
  AdminValues loaded_;
  std::array<std::vector<std::string>, kFilterListCount> lists_;
  // What this window added and removed since the lists were loaded.
  std::array<std::vector<std::string>, kFilterListCount> added_, removed_;
};

}  // namespace desktop

#endif  // QV_ADMINISTRATOR_ADMINCORE_H
