/*
 * Keeps the administrator's state between two loads. LoadSettings reads Quelvane.cfg and
 * filter.cfg into loaded_ and the seven lists, and clears the per-list added_ and removed_
 * records. AddEntry and DeleteString edit lists_ in memory and record each change. Apply compares
 * the form's values with loaded_, queues the changed keys and writes them to Quelvane.cfg in
 * batches, then merges the recorded list changes into a fresh read of filter.cfg and reloads.
 * StartQV, StopQV and RunNow act only through the seams, so tests can replace processes, messages
 * and the box.
 */
#include "qv_administrator/AdminCore.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "common/CommaText.h"
#include "common/Cp1252.h"
#include "common/IniFile.h"
#include "common/IniWriter.h"
#include "desktop_common/Pop3RegUtils.h"
#include "desktop_common/QvShellUtils.h"
#include "desktop_common/RegistryFile.h"
#include "platform/Files.h"

namespace desktop {
namespace {

// Indexed by FilterList; both arrays are read with the same list number, so their order must match
// the enum.
constexpr std::array<std::string_view, kFilterListCount> kListKeys = {
    "Safe.Addresses", "Block.Addresses", "Safe.Domains", "Block.Domains", "Mailing.Lists", "Spam.Words", "From.Words"};
constexpr std::array<std::string_view, kFilterListCount> kListCaptions = {
    "Trusted Email",         "Blocked Email",      "Trusted Domains",     "Blocked Domains",
    "Trusted Mailing Lists", "Blocked Spam Words", "Blocked Sender Words"};

bool lessNoCase(const std::string& a, const std::string& b) {
  return common::asciiLower(a) < common::asciiLower(b);
}

auto findNoCase(std::vector<std::string>& list, std::string_view text) {
  return std::find_if(list.begin(), list.end(), [&](const std::string& e) { return common::equalsNoCase(e, text); });
}

// sortedSet: the entries sorted without case, without duplicates or empty ones.
std::vector<std::string> sortedSet(std::vector<std::string> entries) {
  std::vector<std::string> out;
  // The stable sort keeps case-equal entries in input order, so the first spelling wins: {"b",
  // "A", "a"} sorts to "A", "a", "b" and yields {"A", "b"}.
  std::stable_sort(entries.begin(), entries.end(), lessNoCase);
  for (auto& e : entries) {
    if (e.empty()) continue;
    if (!out.empty() && common::equalsNoCase(out.back(), e)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

std::string_view FilterListKey(int list) { return kListKeys.at(size_t(list)); }
std::string_view FilterListCaption(int list) { return kListCaptions.at(size_t(list)); }

int SelectTimeZone(std::string_view code) {
  if (code == "EST") return 0;
  if (code == "MST") return 2;
  if (code == "PST") return 3;
  return 1;
}

std::string TimeZoneCode(int index) {
  switch (index) {
    case 0: return "EST";
    case 2: return "MST";
    case 3: return "PST";
    default: return "CST";
  }
}

std::string ScheduleTime(int index) {
  std::string t = std::to_string(index) + ":00";
  // A one-digit hour gives four characters and gets a leading zero: 7 gives "7:00", then "07:00";
  // 24 stays "24:00".
  return t.size() == 4 ? "0" + t : t;
}

int ScheduleHour(std::string_view value) {
  // Without a ":" the whole value is parsed; "00:00" parses to 0, which is outside 1 to 24 and so
  // also gives 0.
  auto hour = ParseInteger(value.substr(0, value.find(':')));
  return hour && *hour >= 1 && *hour <= 24 ? *hour : 0;
}

std::optional<int> ParseInteger(std::string_view text) {
  std::string_view digits = text;
  // The shape is checked before converting, so spaces or other characters are refused; an empty
  // text returns here before text[0] is read below.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  // from_chars takes a '-' but not a '+', so a leading '+' is skipped: "+12" converts from "12",
  // while "-5" is passed whole.
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  auto r = std::from_chars(begin, text.data() + text.size(), value);
  // A number beyond int's range sets ec, so "99999999999" gives nullopt rather than a wrapped
  // value.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ConversionMessage(std::string_view text) { return "'" + std::string(text) + "' is not a valid integer value"; }

std::string LineBreakMessage(std::string_view field) {
  return "The " + std::string(field) + " may not contain a line break or a NUL character";
}

AdminSeams RealAdminSeams() {
  // The box is left null here for the caller to fill in.
  AdminSeams s;
  s.registryPath = RegistryFile::defaultPath();
  s.installDir = platform::currentDirectory();
  s.isRunning = [](std::string_view name, const std::string& dir) { return IsExeRunning(name, dir); };
  s.start = [](const std::string& dir, std::string_view name) { return StartInstalledProgram(dir, name); };
  s.sendStop = [](const std::string& dir, std::string* reply) {
    return SendWindowMessageTo(WindowEndpointOf(kWatchdogClass, kWatchdogCaption, dir), kStopMessage, 1, 0,
                               kStopReplyWaitMs, reply);
  };
  return s;
}

AdminCore::AdminCore(AdminSeams seams) : s_(std::move(seams)) {}

std::string AdminCore::path(const char* name) const { return s_.installDir + "/" + name; }

std::string AdminCore::Caption() const {
  std::string version = "1.0";
  // A missing or unreadable registry file, a missing value, or a RegistryError while reading all
  // keep "1.0".
  if (auto data = RegistryFile(s_.registryPath).read()) {
    try {
      if (auto v = data->readString(kQuelvaneKey, kVersionValue)) version = *v;
    } catch (const RegistryError&) {
    }
  }
  return "Quelvane " + version + " Administrator";
}

AdminValues AdminCore::LoadSettings() {
  // A missing file is treated as an empty one, so every field takes its default: false, "CST",
  // "0", hour 0 or empty text.
  common::IniFile cfg = common::IniFile::load(path("Quelvane.cfg")).value_or(common::IniFile::parse(""));
  common::IniFile filter = common::IniFile::load(path("filter.cfg")).value_or(common::IniFile::parse(""));
  auto yes = [&](const char* section, const char* key) { return cfg.getString(section, key, "") == "yes"; };
  // Numbers are kept as text, so Apply can tell an unchanged field by comparing strings.
  auto number = [&](const char* section, const char* key) { return std::to_string(cfg.getInt(section, key, 0)); };
  AdminValues v;
  v.blockForeign = yes("System", "Block.ForeignEmail");
  v.timeZoneIndex = SelectTimeZone(cfg.getString("System", "User.TimeZone", "CST"));
  v.enablePop3 = yes("Advanced", "POP3.Enable");
  v.pop3Port = number("Advanced", "POP3.Port");
  v.exchange = yes("Advanced", "Exchange");
  v.addressFreq = number("System", "AddrBook.Frequency");
  v.imapUser = cfg.getString("Advanced", "IMAP.UserName", "");
  v.imapPassword = cfg.getString("Advanced", "IMAP.PassWord", "");
  v.imapHost = cfg.getString("Advanced", "IMAP.Host", "");
  v.imapFreq = number("Advanced", "IMAP.Frequency");
  v.hotmailUser = cfg.getString("Advanced", "Hotmail.EmailAddr", "");
  v.hotmailPassword = cfg.getString("Advanced", "Hotmail.PassWord", "");
  v.hotmailFreq = number("Advanced", "Hotmail.Frequency");
  v.remind = yes("System", "Retrain.Remind");
  v.scheduleIndex = ScheduleHour(cfg.getString("System", "RetrainBAO.Time", "00:00"));
  v.schedule = v.scheduleIndex > 0;
  for (int i = 0; i < kFilterListCount; ++i) {
    // Loading replaces the lists and forgets every pending add and remove, so after a successful
    // Apply the records start empty again.
    lists_[size_t(i)] = sortedSet(common::splitList(filter.getString("Filter", kListKeys[size_t(i)], "")));
    added_[size_t(i)].clear();
    removed_[size_t(i)].clear();
  }
  loaded_ = v;
  return v;
}

ApplyResult AdminCore::Apply(const AdminValues& v) {
  // The settings are gathered in order and written at once; a field that
  // stops Apply writes what came before it.
  std::vector<std::array<std::string, 3>> edits;
  auto set = [&](const char* section, const char* key, std::string value) {
    edits.push_back({section, key, std::move(value)});
  };
  // A settings file that cannot be written fails Apply with its name, never
  // quietly: the user would believe the change saved.
  std::string unsaved;
  auto noteUnsaved = [&](bool written, const char* file) {
    if (!written && unsaved.empty()) unsaved = std::string("The settings could not be saved in \"") + file + "\"";
  };
  // Flushes the queued edits in one edit of Quelvane.cfg and empties the queue, so a later call
  // writes only newer edits.
  auto write = [&] {
    if (edits.empty()) return;
    noteUnsaved(common::editIni(path("Quelvane.cfg"),
                                [&](common::IniText& ini) {
                                  for (const auto& [section, key, value] : edits) ini.setValue(section, key, value);
                                }),
                "Quelvane.cfg");
    edits.clear();
  };
  auto stop = [&](const std::string& message) {
    write();
    s_.box->show(message, MsgIcon::Error, MsgButtons::Ok);
    return ApplyResult{false, message};
  };
  // number: the edit as a whole number when it differs from the loaded
  // number's text; nullopt + message when it is not one.
  std::string failure;
  // An unchanged field gives nullopt without any check. A non-number gives nullopt with failure
  // set; a port out of range still returns the number but sets failure, so callers test failure,
  // not just the optional.
  auto changedNumber = [&](const std::string& text, const std::string& loadedText, bool isPort) -> std::optional<int> {
    if (text == loadedText) return std::nullopt;
    auto n = ParseInteger(text);
    if (!n)
      failure = ConversionMessage(text);
    else if (isPort && (*n < 1 || *n > 65535))
      failure = "'" + text + "' is not a valid port number (1 to 65535)";
    return n;
  };

  if (v.blockForeign != loaded_.blockForeign) set("System", "Block.ForeignEmail", yesNo(v.blockForeign));
  set("System", "User.TimeZone", TimeZoneCode(v.timeZoneIndex));

  std::optional<int> port = changedNumber(v.pop3Port, loaded_.pop3Port, true);
  // Accounts go to the new port only when it is valid, otherwise to the loaded one. With loaded
  // "110" and edit "70000", port holds 70000 and failure is set, so proxyPort is 110.
  std::optional<int> proxyPort = failure.empty() && port ? port : ParseInteger(loaded_.pop3Port);
  // The toggle is written and the accounts redirected or restored before a bad port stops Apply,
  // so enabling takes effect even then.
  if (v.enablePop3 != loaded_.enablePop3) {
    set("Advanced", "Pop3.Enable", yesNo(v.enablePop3));
    // The queued edits, including the enable flag, reach the file before the accounts change.
    write();
    RegistryFile registry(s_.registryPath);
    Pop3Result r = v.enablePop3 ? RedirectPop3Accounts(registry, proxyPort) : RestorePop3Accounts(registry);
    if (!r.ok) s_.box->show(r.message, MsgIcon::Information, MsgButtons::Ok);
  }
  if (!failure.empty()) return stop(failure);
  // Reached only with failure empty, so port here is a valid, changed number.
  if (port) {
    set("Advanced", "Pop3.Port", std::to_string(*port));
    // Accounts already pointed at the proxy follow its new port.
    if (v.enablePop3 && v.enablePop3 == loaded_.enablePop3) {
      write();
      RedirectPop3Accounts(RegistryFile(s_.registryPath), port);
    }
  }

  // setNumber: a changed number field; false when it stops Apply.
  auto setNumber = [&](const std::string& text, const std::string& loadedText, const char* section, const char* key) {
    auto n = changedNumber(text, loadedText, false);
    if (n && failure.empty()) set(section, key, std::to_string(*n));
    return failure.empty();
  };

  set("Advanced", "Exchange", yesNo(v.exchange));
  if (!setNumber(v.addressFreq, loaded_.addressFreq, "System", "AddrBook.Frequency")) return stop(failure);

  // setText: a changed text field; one that holds a line break or NUL would
  // add lines of its own to the file, so it stops Apply like a bad number.
  auto setText = [&](const std::string& text, const std::string& loadedText, const char* key, std::string_view field) {
    if (text == loadedText) return true;
    if (common::holdsLineBreakOrNul(text)) {
      failure = LineBreakMessage(field);
      return false;
    }
    set("Advanced", key, text);
    return true;
  };

  // Short-circuit order stops at the first text field with a line break, leaving failure as that
  // field set it.
  if (!setText(v.imapUser, loaded_.imapUser, "IMAP.UserName", "IMAP Username") ||
      !setText(v.imapPassword, loaded_.imapPassword, "IMAP.Password", "IMAP Password") ||
      !setText(v.imapHost, loaded_.imapHost, "IMAP.Host", "IMAP Host"))
    return stop(failure);
  if (!setNumber(v.imapFreq, loaded_.imapFreq, "Advanced", "IMAP.Frequency")) return stop(failure);

  if (!setText(v.hotmailUser, loaded_.hotmailUser, "Hotmail.EmailAddr", "Hotmail Username") ||
      !setText(v.hotmailPassword, loaded_.hotmailPassword, "Hotmail.Password", "Hotmail Password"))
    return stop(failure);
  if (!setNumber(v.hotmailFreq, loaded_.hotmailFreq, "Advanced", "Hotmail.Frequency")) return stop(failure);

  if (v.remind != loaded_.remind) set("System", "Retrain.Remind", yesNo(v.remind));
  if (v.scheduleIndex != loaded_.scheduleIndex) set("System", "RetrainBAO.Time", ScheduleTime(v.scheduleIndex));
  // New entries are checked before the final write, so stop still writes the queued settings, but
  // no list is written.
  for (size_t i = 0; i < added_.size(); ++i) {
    for (const auto& a : added_[i])
      if (common::holdsLineBreakOrNul(a)) return stop(LineBreakMessage("list " + std::string(kListCaptions[i])));
  }
  write();

  noteUnsaved(common::editIni(path("filter.cfg"),
                              [&](common::IniText& ini) {
                                for (size_t i = 0; i < lists_.size(); ++i) {
                                  // Each list starts from what filter.cfg holds now, not from
                                  // lists_; removals match without case, additions are appended
                                  // and sortedSet drops duplicates, so an entry another program
                                  // added since loading stays.
                                  std::vector<std::string> fresh =
                                      common::splitList(ini.value("Filter", kListKeys[i]).value_or(""));
                                  for (const auto& r : removed_[i])
                                    if (auto it = findNoCase(fresh, r); it != fresh.end()) fresh.erase(it);
                                  for (const auto& a : added_[i]) fresh.push_back(a);
                                  ini.setValue("Filter", kListKeys[i], common::commaText(sortedSet(std::move(fresh))));
                                }
                              }),
              "filter.cfg");
  // unsaved holds only the first failing file; filter.cfg is still tried after a failed
  // Quelvane.cfg write.
  if (!unsaved.empty()) {
    // The lists stay as edited, so Apply can be pressed again.
    s_.box->show(unsaved, MsgIcon::Error, MsgButtons::Ok);
    return ApplyResult{false, unsaved};
  }
  // Reloading takes loaded_ and the lists from the files just written and clears added_ and
  // removed_.
  LoadSettings();
  return {};
}

std::string AdminCore::AddEntry(int list, const std::string& text) {
  // at() throws std::out_of_range for a bad list number before anything changes.
  auto& entries = lists_.at(size_t(list));
  if (text.empty() || findNoCase(entries, text) != entries.end()) return "";
  entries.push_back(text);
  entries = sortedSet(std::move(entries));
  auto& removed = removed_[size_t(list)];
  // Re-adding an entry deleted since the last load cancels its removal; it is still recorded as
  // added, and the merge's sortedSet keeps one copy.
  if (auto it = findNoCase(removed, text); it != removed.end()) removed.erase(it);
  added_[size_t(list)].push_back(text);
  static constexpr std::array<const char*, kFilterListCount> kPrefix = {
      "The email address, ", "The email address, ", "The domain, ", "The domain, ",
      "The mailing list, ",  "The word, ",          "The word, "};
  static constexpr std::array<const char*, kFilterListCount> kSuffix = {
      ", has been trusted!", ", has been blocked!", ", has been trusted!", ", has been blocked!",
      ", has been trusted!", ", has been added to the spam list!", ", has been added to the block sender list!"};
  // Both tables follow FilterList order: list 1 and "a@b" give "The email address, a@b, has been
  // blocked!".
  return kPrefix[size_t(list)] + text + kSuffix[size_t(list)];
}

bool AdminCore::DeleteString(int list, const std::string& text) {
  if (list < 0 || list >= kFilterListCount) return false;
  auto& entries = lists_[size_t(list)];
  auto it = findNoCase(entries, text);
  // Text not in the list is not an error; true only says the list number was valid.
  if (it == entries.end()) return true;
  std::string removed = *it;
  entries.erase(it);
  auto& added = added_[size_t(list)];
  // Deleting an entry added since the last load cancels the add, so the file never sees it;
  // otherwise the stored spelling is recorded for the merge.
  if (auto a = findNoCase(added, removed); a != added.end())
    added.erase(a);
  else
    removed_[size_t(list)].push_back(removed);
  return true;
}

void AdminCore::StartQV(const AdminValues& v) {
  // Apply has already shown its message when it fails, so starting is abandoned without another.
  if (!Apply(v).ok) return;
  if (s_.isRunning("Quelvane.exe", s_.installDir)) {
    s_.box->show(std::string(kAlreadyRunning), MsgIcon::Information, MsgButtons::Ok);
    return;
  }
  if (!s_.start(s_.installDir, "QV_Watchdog.exe"))
    s_.box->show(std::string(kFailedToStart), MsgIcon::Error, MsgButtons::Ok);
}

void AdminCore::StopQV() {
  std::string reply;
  // Only a handled send whose reply equals kKilledReply shows the warning; every other outcome,
  // including a failed send, shows nothing.
  if (s_.sendStop(s_.installDir, &reply) == SendResult::Handled && reply == kKilledReply)
    s_.box->show(std::string(kEngineKilled), MsgIcon::Warning, MsgButtons::Ok);
}

void AdminCore::RunNow() {
  if (!s_.start(s_.installDir, "reclass.exe")) s_.box->show(std::string(kTrainingFailed), MsgIcon::Error, MsgButtons::Ok);
}

}  // namespace desktop
