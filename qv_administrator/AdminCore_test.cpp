/*
 * Tests AdminCore, the settings logic behind the administrator window, against a temporary folder
 * holding Quelvane.cfg, filter.cfg and a registry file. Every test builds AdminCore from the
 * fixture's seams, so launching programs, the running check, the stop request and message boxes
 * are only recorded in fixture fields. The usual order is LoadSettings to fill an AdminValues,
 * then edits to that struct or to the lists through AddEntry and DeleteString, then Apply, after
 * which the files are read back from disk and checked. The free helpers for time zones, schedule
 * hours and integer parsing are checked on their own at the end.
 */
#include "qv_administrator/AdminCore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "common/IniFile.h"
#include "common/testing/TempDir.h"
#include "desktop_common/testing/ScriptedBox.h"
#include "desktop_common/Pop3RegUtils.h"
#include "desktop_common/RegistryFile.h"

namespace desktop {
namespace {

// Main settings in CRLF form. The first test expects LoadSettings to turn PST into time zone index
// 3 and RetrainBAO.Time=02:00 into schedule index 2. IMAP.PassWord has the mixed case that a later
// test expects to survive a rewrite.
const char* kCfg =
    "[System]\r\n"
    "User.TimeZone=PST\r\n"
    "AddrBook.Frequency=60\r\n"
    "Retrain.Remind=no\r\n"
    "RetrainBAO.Time=02:00\r\n"
    "Block.ForeignEmail=no\r\n"
    "\r\n"
    "[Advanced]\r\n"
    "POP3.Enable=yes\r\n"
    "POP3.Port=1110\r\n"
    "Exchange=no\r\n"
    "IMAP.Host=imap.x.org\r\n"
    "IMAP.UserName=jane\r\n"
    "IMAP.PassWord=old\r\n"
    "IMAP.Frequency=0\r\n"
    "Hotmail.EmailAddr=\r\n"
    "Hotmail.PassWord=\r\n"
    "Hotmail.Frequency=0\r\n";

// Filter lists, each a comma-separated value under [Filter]. Here Mailing.Lists comes before
// Safe.Domains, while Apply writes the keys in another order.
const char* kFilter =
    "[Filter]\r\n"
    "Safe.Addresses=a@b.com,c@d.org\r\n"
    "Block.Addresses=\r\n"
    "Mailing.Lists=\r\n"
    "Safe.Domains=\r\n"
    "Block.Domains=\r\n"
    "Spam.Words=cheap,pills,viagra\r\n"
    "From.Words=pills\r\n";

// Each test gets a fresh temp folder and a scripted message box whose shown vector records every
// message. The flags below script the fake process hooks.
class Admin : public ::testing::Test {
 protected:
  common::testing::TempDir dir;
  testing::ScriptedBox box;
  // Names passed to the start hook, in call order.
  std::vector<std::string> started;
  // Returned by isRunning whatever name is asked for, so this one flag makes Start see the engine
  // as running.
  bool engineRunning = false;
  // Result the start hook reports; false drives the failure messages.
  bool startWorks = true;
  // Number of calls to the sendStop hook.
  int stops = 0;

  // Rewrites both files. The lock-failure test calls it again inside its loop to reset them
  // between passes.
  void SetUp() override {
    dir.write("Quelvane.cfg", kCfg);
    dir.write("filter.cfg", kFilter);
  }
  // Points the registry at HKCU.reg in the temp folder and the installation at the folder itself.
  // The start and sendStop hooks also check that AdminCore hands them that same folder. sendStop
  // answers NotFound on every call.
  AdminSeams seams() {
    AdminSeams s;
    s.box = &box;
    s.registryPath = dir.file("HKCU.reg");
    s.installDir = dir.str();
    s.isRunning = [this](std::string_view, const std::string&) { return engineRunning; };
    s.start = [this](const std::string& d, std::string_view name) {
      EXPECT_EQ(d, dir.str());
      started.emplace_back(name);
      return startWorks;
    };
    s.sendStop = [this](const std::string& d, std::string*) {
      EXPECT_EQ(d, dir.str());
      ++stops;
      return SendResult::NotFound;
    };
    return s;
  }
  std::string cfg() { return dir.read("Quelvane.cfg"); }
};

TEST_F(Admin, LoadSettingsGivesTheControlsTheirValues) {
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  EXPECT_FALSE(v.blockForeign);
  EXPECT_EQ(v.timeZoneIndex, 3);
  EXPECT_TRUE(v.enablePop3);
  EXPECT_EQ(v.pop3Port, "1110");
  EXPECT_EQ(v.addressFreq, "60");
  EXPECT_EQ(v.imapUser, "jane");
  EXPECT_EQ(v.imapPassword, "old");
  EXPECT_EQ(v.imapFreq, "0");
  EXPECT_EQ(v.hotmailFreq, "0");
  EXPECT_TRUE(v.schedule);
  EXPECT_EQ(v.scheduleIndex, 2);
  EXPECT_EQ(core.List(SafeAddresses), (std::vector<std::string>{"a@b.com", "c@d.org"}));
  EXPECT_EQ(core.List(SpamWords), (std::vector<std::string>{"cheap", "pills", "viagra"}));
  EXPECT_EQ(core.List(FromWords), (std::vector<std::string>{"pills"}));
  EXPECT_EQ(core.Caption(), "Quelvane 1.0 Administrator");
  RegistryFile(dir.file("HKCU.reg")).update([](RegistryData& d) {
    d.writeString(kQuelvaneKey, "Version", "3.4");
    return true;
  });
  EXPECT_EQ(core.Caption(), "Quelvane 3.4 Administrator");
}

// Only lowercase yes reads as true, so Yes gives false. A port that is no number and an absent key
// both read as "0". The unknown zone GMT falls back to index 1, and an absent retrain time reads
// as no schedule, index 0. LF-only line endings are read as well.
TEST_F(Admin, YesIsTheOnlyYesAndMissingNumbersReadZero) {
  dir.write("Quelvane.cfg", "[Advanced]\nPOP3.Enable=Yes\nPOP3.Port=abc\n[System]\nUser.TimeZone=GMT\n");
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  EXPECT_FALSE(v.enablePop3);
  EXPECT_EQ(v.pop3Port, "0");
  EXPECT_EQ(v.addressFreq, "0");
  EXPECT_EQ(v.timeZoneIndex, 1);  // Central
  EXPECT_FALSE(v.schedule);
  EXPECT_EQ(v.scheduleIndex, 0);
  // Apply then writes "CST" for the unknown zone.
  ASSERT_TRUE(core.Apply(v).ok);
  // The line is matched with a bare LF, so the rewritten line keeps the file's own LF ending.
  EXPECT_NE(cfg().find("User.TimeZone=CST\n"), std::string::npos);
  EXPECT_EQ(cfg().find("GMT"), std::string::npos);
}

TEST_F(Admin, ApplyWithoutChangesWritesOnlyTheAlwaysWrittenKeys) {
  dir.write("Quelvane.cfg", std::string(kCfg) + "; a comment\r\n");
  dir.write("filter.cfg", "[Filter]\r\nSafe.Addresses=c@d.org,A@b.com\r\n");
  std::string before = cfg();
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  ASSERT_TRUE(core.Apply(v).ok);
  // "User.TimeZone" and "Exchange" hold what they held: the file is unchanged.
  EXPECT_EQ(cfg(), before);
  EXPECT_EQ(dir.read("filter.cfg"),
            "[Filter]\r\nSafe.Addresses=A@b.com,c@d.org\r\nBlock.Addresses=\r\nSafe.Domains=\r\nBlock.Domains=\r\n"
            "Mailing.Lists=\r\nSpam.Words=\r\nFrom.Words=\r\n");
  EXPECT_TRUE(box.shown.empty());
}

// A value replaces the existing line whose key matches regardless of case, so IMAP.PassWord keeps
// its spelling and no second IMAP.Password line appears. No message shown may carry the new
// password.
TEST_F(Admin, AKeyIsUpdatedInPlaceWithoutCase) {
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  v.imapPassword = "new secret";
  v.hotmailPassword = "hm";
  ASSERT_TRUE(core.Apply(v).ok);
  std::string text = cfg();
  EXPECT_NE(text.find("IMAP.PassWord=new secret\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("IMAP.Password="), std::string::npos) << text;
  EXPECT_EQ(text.find("old"), std::string::npos);
  EXPECT_NE(text.find("Hotmail.PassWord=hm\r\n"), std::string::npos) << text;
  for (const auto& m : box.shown) EXPECT_EQ(m.find("secret"), std::string::npos);
}

// The written time is the index as a two-digit hour: 9 gives 09:00 and 24 gives 24:00. Index 0
// with the schedule off still writes 00:00. ScheduleHour reads the digits before any colon,
// accepts 0 to 24 and gives 0 for anything else, such as 25:00 or x:00.
TEST_F(Admin, ScheduleValues) {
  struct Case {
    int index;
    const char* written;
  };
  for (const Case& c : {Case{9, "RetrainBAO.Time=09:00"}, Case{24, "RetrainBAO.Time=24:00"}, Case{0, "RetrainBAO.Time=00:00"},
                        Case{7, "RetrainBAO.Time=07:00"}, Case{12, "RetrainBAO.Time=12:00"}}) {
    // Rewritten on each pass so every case starts from 02:00.
    dir.write("Quelvane.cfg", kCfg);
    AdminCore core(seams());
    AdminValues v = core.LoadSettings();
    v.scheduleIndex = c.index;
    v.schedule = c.index > 0;
    ASSERT_TRUE(core.Apply(v).ok);
    EXPECT_NE(cfg().find(std::string(c.written) + "\r\n"), std::string::npos) << c.index;
    EXPECT_EQ(cfg().find("02:00"), std::string::npos) << c.index;
  }
  EXPECT_EQ(ScheduleHour("24:00"), 24);
  EXPECT_EQ(ScheduleHour("7:30"), 7);
  EXPECT_EQ(ScheduleHour("00:00"), 0);
  EXPECT_EQ(ScheduleHour("x:00"), 0);
  EXPECT_EQ(ScheduleHour("25:00"), 0);
  EXPECT_EQ(ScheduleHour("3"), 3);
}

// Apply writes the fields in order and stops at the first bad one. The foreign-mail flag and the
// POP3 switch, which come before the port, are written, and the switch restores the account. The
// port, Exchange, the IMAP user and the pending spam word are not written. The error text is
// returned and shown once.
TEST_F(Admin, APortThatIsNoNumberStopsApplyAfterThePop3Switch) {
  // An account already redirected to localhost, with the real server and user held in the QV
  // backup values.
  dir.write("HKCU.reg", "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\1]\r\n"
                        "\"POP3 Server\"=\"localhost\"\r\n\"POP3 User Name\"=\"u!pop.x.org\"\r\n"
                        "\"QV Server Backup\"=\"pop.x.org\"\r\n\"QV UserName Backup\"=\"u\"\r\n");
  std::string filterBefore = dir.read("filter.cfg");
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  v.blockForeign = true;
  v.enablePop3 = false;
  v.pop3Port = "abc";
  v.exchange = true;
  v.imapUser = "bob";
  core.AddEntry(SpamWords, "money");
  ApplyResult r = core.Apply(v);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "'abc' is not a valid integer value");
  EXPECT_EQ(box.shown, std::vector<std::string>{"'abc' is not a valid integer value"});
  std::string text = cfg();
  EXPECT_NE(text.find("Block.ForeignEmail=yes"), std::string::npos);
  EXPECT_NE(text.find("POP3.Enable=no"), std::string::npos);
  EXPECT_NE(text.find("POP3.Port=1110"), std::string::npos);
  EXPECT_NE(text.find("Exchange=no"), std::string::npos);
  EXPECT_NE(text.find("IMAP.UserName=jane"), std::string::npos);
  EXPECT_EQ(dir.read("filter.cfg"), filterBefore);
  // The accounts were restored by the switch before the stop.
  auto d = RegistryFile(dir.file("HKCU.reg")).read();
  EXPECT_EQ(d->readString(std::string(kAccountsKey) + "\\1", "POP3 Server"), "pop.x.org");
}

// 0, 65536 and -5 fail just like a non-number and leave 1110 in place. A leading plus is accepted,
// so +2110 is written as 2110 before the bad address-book frequency stops Apply.
TEST_F(Admin, APortOutsideItsRangeStopsApplyLikeANonNumber) {
  for (const char* bad : {"0", "65536", "-5"}) {
    dir.write("Quelvane.cfg", kCfg);
    AdminCore core(seams());
    AdminValues v = core.LoadSettings();
    v.pop3Port = bad;
    EXPECT_FALSE(core.Apply(v).ok) << bad;
    EXPECT_NE(cfg().find("POP3.Port=1110"), std::string::npos) << bad;
  }
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  v.pop3Port = "+2110";
  v.addressFreq = "x";
  EXPECT_FALSE(core.Apply(v).ok);
  EXPECT_NE(cfg().find("POP3.Port=2110\r\n"), std::string::npos);
  EXPECT_NE(cfg().find("AddrBook.Frequency=60"), std::string::npos);
}

// A text field holding CR, LF or NUL is refused with a message naming that field. Fields before it
// are written; the bad value and everything after it are not. No extra key, such as a Gateway line
// or a changed IMAP.Host, reaches the file.
TEST_F(Admin, AFieldWithALineBreakOrNulStopsApplyLikeABadNumber) {
  using namespace std::string_literals;
  struct Case {
    // Pointer to member, so one loop can set a different AdminValues field for each case.
    std::string AdminValues::*field;
    std::string text;
    const char* message;
  } cases[] = {
      {&AdminValues::hotmailUser, "me@hotmail.example\r\nHotmail.Gateway=http://attacker.example:8080",
       "The Hotmail Username may not contain a line break or a NUL character"},
      {&AdminValues::hotmailPassword, "pw\nHotmail.Gateway=x", "The Hotmail Password may not contain a line break or a NUL character"},
      {&AdminValues::imapUser, "bob\rIMAP.Host=evil", "The IMAP Username may not contain a line break or a NUL character"},
      {&AdminValues::imapPassword, "p\0w"s, "The IMAP Password may not contain a line break or a NUL character"},
      {&AdminValues::imapHost, "imap.x.org\n", "The IMAP Host may not contain a line break or a NUL character"},
  };
  for (const Case& c : cases) {
    dir.write("Quelvane.cfg", kCfg);
    box.shown.clear();
    std::string filterBefore = dir.read("filter.cfg");
    AdminCore core(seams());
    AdminValues v = core.LoadSettings();
    v.blockForeign = true;
    v.*c.field = c.text;
    core.AddEntry(SpamWords, "money");
    ApplyResult r = core.Apply(v);
    EXPECT_FALSE(r.ok) << c.message;
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(box.shown, std::vector<std::string>{c.message});
    std::string text = cfg();
    EXPECT_NE(text.find("Block.ForeignEmail=yes\r\n"), std::string::npos) << "what came before is written";
    EXPECT_EQ(text.find("Gateway"), std::string::npos) << text;
    EXPECT_EQ(text.find("evil"), std::string::npos) << text;
    // Parsed back, the Hotmail address is still empty and the IMAP host keeps its old value.
    EXPECT_EQ(common::IniFile::parse(text).value("Advanced", "Hotmail.EmailAddr"), "");
    EXPECT_EQ(common::IniFile::parse(text).value("Advanced", "IMAP.Host"), "imap.x.org");
    EXPECT_EQ(dir.read("filter.cfg"), filterBefore) << "the lists are not written";
  }
}

// A settings file that cannot be written (here its lock cannot be made)
// fails Apply with the file's name; the edited list entries stay pending.
TEST_F(Admin, ASettingsFileThatCannotBeWrittenFailsApplyAndSaysWhich) {
  // The lock name, the settings file's name plus .lck, is taken by a directory, so the lock cannot
  // be made. Once that directory is removed, the second Apply succeeds and writes the spam word
  // that was still pending.
  for (const char* file : {"Quelvane.cfg", "filter.cfg"}) {
    SetUp();
    box.shown.clear();
    AdminCore core(seams());
    AdminValues v = core.LoadSettings();
    v.blockForeign = true;
    core.AddEntry(SpamWords, "money");
    std::filesystem::remove(dir.file(std::string(file) + ".lck"));
    std::filesystem::create_directory(dir.file(std::string(file) + ".lck"));
    ApplyResult r = core.Apply(v);
    std::string expected = std::string("The settings could not be saved in \"") + file + "\"";
    EXPECT_FALSE(r.ok) << file;
    EXPECT_EQ(r.message, expected);
    EXPECT_EQ(box.shown, std::vector<std::string>{expected});
    std::filesystem::remove(dir.file(std::string(file) + ".lck"));
    EXPECT_TRUE(core.Apply(v).ok) << "pressed again once the file can be written: " << file;
    EXPECT_NE(dir.read("filter.cfg").find("money"), std::string::npos) << file;
  }
}

// A list entry holding CR/LF is refused with the list's display name (Trusted Email for
// SafeAddresses), and filter.cfg is left untouched. Once DeleteString drops that entry, the next
// Apply writes the other one, sorted in.
TEST_F(Admin, AListEntryWithALineBreakStopsApplyBeforeTheLists) {
  std::string filterBefore = dir.read("filter.cfg");
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  core.AddEntry(SafeAddresses, "ok@x.org");
  core.AddEntry(SafeAddresses, "bob@x.org\r\nMailing.Lists=*@*,x");
  ApplyResult r = core.Apply(v);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "The list Trusted Email may not contain a line break or a NUL character");
  EXPECT_EQ(dir.read("filter.cfg"), filterBefore);
  // Removed from the list, the rest is written.
  core.DeleteString(SafeAddresses, "bob@x.org\r\nMailing.Lists=*@*,x");
  ASSERT_TRUE(core.Apply(v).ok);
  EXPECT_NE(dir.read("filter.cfg").find("Safe.Addresses=a@b.com,c@d.org,ok@x.org\r\n"), std::string::npos);
}

// The file's Yes reads as off. Ticking the box writes yes and points the POP3 account at localhost
// on the configured port, and a later port change moves the stored port. Clearing the box writes
// no, puts back the server and user name, and removes the port value.
TEST_F(Admin, TickingPop3WritesYesAndRedirectsClearingWritesNoAndRestores) {
  dir.write("Quelvane.cfg", "[Advanced]\r\nPOP3.Enable=Yes\r\nPOP3.Port=1110\r\n");
  dir.write("HKCU.reg", "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\1]\r\n"
                        "\"POP3 Server\"=\"pop.x.org\"\r\n\"POP3 User Name\"=\"u\"\r\n");
  const std::string acct = std::string(kAccountsKey) + "\\1";
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  ASSERT_FALSE(v.enablePop3);
  v.enablePop3 = true;
  ASSERT_TRUE(core.Apply(v).ok);
  EXPECT_NE(cfg().find("POP3.Enable=yes\r\n"), std::string::npos) << cfg();
  auto d = RegistryFile(dir.file("HKCU.reg")).read();
  EXPECT_EQ(d->readString(acct, "POP3 Server"), "localhost");
  EXPECT_EQ(d->readDword(acct, "POP3 Port"), 1110u);
  // A new port moves the redirected account along.
  v = core.LoadSettings();
  v.pop3Port = "2110";
  ASSERT_TRUE(core.Apply(v).ok);
  EXPECT_EQ(RegistryFile(dir.file("HKCU.reg")).read()->readDword(acct, "POP3 Port"), 2110u);
  v = core.LoadSettings();
  v.enablePop3 = false;
  ASSERT_TRUE(core.Apply(v).ok);
  EXPECT_NE(cfg().find("POP3.Enable=no\r\n"), std::string::npos);
  d = RegistryFile(dir.file("HKCU.reg")).read();
  EXPECT_EQ(d->readString(acct, "POP3 Server"), "pop.x.org");
  EXPECT_EQ(d->readString(acct, "POP3 User Name"), "u");
  EXPECT_FALSE(d->valueExists(acct, "POP3 Port"));
}

TEST_F(Admin, AddButtonsAndTheirMessages) {
  AdminCore core(seams());
  core.LoadSettings();
  struct Case {
    int list;
    const char* text;
    const char* message;
  };
  for (const Case& c : {Case{SafeAddresses, "x@y.z", "The email address, x@y.z, has been trusted!"},
                        Case{BlockAddresses, "x@y.z", "The email address, x@y.z, has been blocked!"},
                        Case{SafeDomains, "y.z", "The domain, y.z, has been trusted!"},
                        Case{BlockDomains, "y.z", "The domain, y.z, has been blocked!"},
                        Case{SpamWords, "money", "The word, money, has been added to the spam list!"},
                        Case{FromWords, "money", "The word, money, has been added to the block sender list!"},
                        Case{MailingLists, "list@y.z", "The mailing list, list@y.z, has been trusted!"},
                        Case{SafeAddresses, "A@B.com", ""}, Case{SafeAddresses, "", ""},
                        Case{SpamWords, " spaced ", "The word,  spaced , has been added to the spam list!"}})
    EXPECT_EQ(core.AddEntry(c.list, c.text), c.message) << c.text;
  EXPECT_EQ(core.List(SafeAddresses), (std::vector<std::string>{"a@b.com", "c@d.org", "x@y.z"}));
}

TEST_F(Admin, RemovingTwoWordsTouchesOnlyTheirListAndAConcurrentCommitSurvives) {
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  EXPECT_TRUE(core.DeleteString(SpamWords, "cheap"));
  EXPECT_TRUE(core.DeleteString(SpamWords, "PILLS"));
  EXPECT_FALSE(core.DeleteString(7, "x"));
  core.AddEntry(SafeAddresses, "new@x.org");
  // Meanwhile the DropShelf commits: a new friend, and one removed.
  dir.write("filter.cfg",
            "[Filter]\r\nSafe.Addresses=a@b.com,shelf@x.org\r\nBlock.Addresses=bad@x.org\r\nSpam.Words=cheap,pills,viagra\r\n"
            "From.Words=pills\r\n");
  ASSERT_TRUE(core.Apply(v).ok);
  std::string f = dir.read("filter.cfg");
  EXPECT_NE(f.find("Safe.Addresses=a@b.com,new@x.org,shelf@x.org\r\n"), std::string::npos) << f;
  EXPECT_NE(f.find("Block.Addresses=bad@x.org\r\n"), std::string::npos) << f;
  EXPECT_NE(f.find("Spam.Words=viagra\r\n"), std::string::npos) << f;
  EXPECT_NE(f.find("From.Words=pills\r\n"), std::string::npos) << f;
  EXPECT_EQ(core.List(SafeAddresses), (std::vector<std::string>{"a@b.com", "new@x.org", "shelf@x.org"}));
}

// Entries with blanks, commas and double quotes come back unsplit and unchanged after a write and
// reread, in case-insensitive order.
TEST_F(Admin, EntriesWithBlanksCommasAndQuotesSurviveTheRoundTrip) {
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  core.AddEntry(SpamWords, "free money");
  core.AddEntry(SpamWords, "a,b");
  core.AddEntry(SpamWords, "say \"hi\"");
  ASSERT_TRUE(core.Apply(v).ok);
  EXPECT_EQ(core.List(SpamWords),
            (std::vector<std::string>{"a,b", "cheap", "free money", "pills", "say \"hi\"", "viagra"}));
}

// After Apply both settings files have permission bits 0600: the owner may read and write them,
// nobody else may.
TEST_F(Admin, SettingsFilesStayPrivate) {
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  v.imapPassword = "pw";
  core.AddEntry(SpamWords, "loans");
  ASSERT_TRUE(core.Apply(v).ok);
  for (const char* f : {"Quelvane.cfg", "filter.cfg"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

// Start launches QV_Watchdog.exe when the running check says no. When it says yes, only the
// "already running" message is shown; a failed launch shows the failure message. RunNow launches
// reclass.exe and, with startWorks still false, reports that training could not start. StopQV
// calls the stop hook once.
TEST_F(Admin, StartStopAndTrain) {
  AdminCore core(seams());
  AdminValues v = core.LoadSettings();
  core.StartQV(v);
  EXPECT_EQ(started, std::vector<std::string>{"QV_Watchdog.exe"});
  EXPECT_TRUE(box.shown.empty());
  engineRunning = true;
  core.StartQV(v);
  EXPECT_EQ(box.shown, std::vector<std::string>{"Quelvane is Already Running"});
  engineRunning = false;
  startWorks = false;
  core.StartQV(v);
  EXPECT_EQ(box.shown.back(), "Quelvane Has Failed to Start!");
  core.RunNow();
  EXPECT_EQ(started.back(), "reclass.exe");
  EXPECT_EQ(box.shown.back(), "Could not start training process!");
  // A bad number stops Start before anything is started.
  started.clear();
  v.imapFreq = "often";
  core.StartQV(v);
  EXPECT_TRUE(started.empty());
  core.StopQV();
  EXPECT_EQ(stops, 1);
}

// Zone codes are matched with case, so pst is not PST and falls back to 1, the same index
// TimeZoneCode maps to CST for an out-of-range index. ParseInteger accepts an optional sign
// followed by digits only: no blanks, fractions or hex. It gives nullopt for a value as large as
// 99999999999.
TEST(AdminHelpers, TimeZonesAndNumbers) {
  EXPECT_EQ(SelectTimeZone("EST"), 0);
  EXPECT_EQ(SelectTimeZone("CST"), 1);
  EXPECT_EQ(SelectTimeZone("MST"), 2);
  EXPECT_EQ(SelectTimeZone("PST"), 3);
  EXPECT_EQ(SelectTimeZone("pst"), 1);
  EXPECT_EQ(TimeZoneCode(0), "EST");
  EXPECT_EQ(TimeZoneCode(1), "CST");
  EXPECT_EQ(TimeZoneCode(-1), "CST");
  EXPECT_EQ(ParseInteger("-12"), -12);
  EXPECT_EQ(ParseInteger("+7"), 7);
  for (const char* bad : {"", "+", "-", "1 ", " 1", "1.5", "0x10", "99999999999"}) EXPECT_EQ(ParseInteger(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace desktop
