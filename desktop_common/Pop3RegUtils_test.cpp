/*
 * Checks RedirectPop3Accounts and RestorePop3Accounts against a registry file in a fresh temporary
 * folder. The Pop3Walk fixture writes one account under kAcct with put and reads it back with get,
 * and expectSame compares two such snapshots field by field. Tables of cases run redirect and
 * restore in turn and check the account values, the file's bytes, the messages for skipped
 * accounts and the CPU time of a large walk. Each table case removes the file first, so no case
 * sees the values left by the one before.
 */
#include "desktop_common/Pop3RegUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "common/testing/CpuTime.h"
#include "common/testing/TempDir.h"

namespace desktop {
namespace {

// The one account each case writes and reads; put also writes a sibling account '00000000' beside
// it.
const std::string kAcct = std::string(kAccountsKey) + "\\00000001";

// Account: the values of one account; nullopt = absent.
struct Account {
  std::optional<std::string> server, user;
  // skip, secure and port are DWORD values; a non-zero skip or secure keeps the redirect away from
  // the account.
  std::optional<uint32_t> skip, secure, port;
  std::optional<std::string> serverBackup, userBackup;
};

class Pop3Walk : public ::testing::Test {
 protected:
  common::testing::TempDir dir;
  // The store lives in HKCU.reg inside dir; reg is declared after dir, so dir is built first and
  // its path is ready when reg is built.
  RegistryFile reg{dir.file("HKCU.reg")};

  void put(const Account& a) {
    reg.update([&](RegistryData& d) {
      // The sibling account has no 'POP3 Server', so both walks pass it by; it keeps the accounts
      // key present in every case.
      d.writeString(std::string(kAccountsKey) + "\\00000000", "Account Name", "first");  // keeps the store
      if (a.server) d.writeString(kAcct, "POP3 Server", *a.server);
      if (a.user) d.writeString(kAcct, "POP3 User Name", *a.user);
      if (a.skip) d.writeDword(kAcct, "POP3 Skip Account", *a.skip);
      if (a.secure) d.writeDword(kAcct, "POP3 Secure Connection", *a.secure);
      if (a.port) d.writeDword(kAcct, "POP3 Port", *a.port);
      if (a.serverBackup) d.writeString(kAcct, "QV Server Backup", *a.serverBackup);
      if (a.userBackup) d.writeString(kAcct, "QV UserName Backup", *a.userBackup);
      // Written last and in every call, so kAcct exists even when every field of a is nullopt.
      d.writeString(kAcct, "Account Name", "mine");
      return true;
    });
  }
  Account get() {
    // The result of read() is dereferenced without a check, so get is called only after put or a
    // walk has written the file.
    RegistryData d = *reg.read();
    return Account{d.readString(kAcct, "POP3 Server"),      d.readString(kAcct, "POP3 User Name"),
                   d.readDword(kAcct, "POP3 Skip Account"), d.readDword(kAcct, "POP3 Secure Connection"),
                   d.readDword(kAcct, "POP3 Port"),         d.readString(kAcct, "QV Server Backup"),
                   d.readString(kAcct, "QV UserName Backup")};
  }
};

// Compares every field except secure; what names the case and the step in a failing check's
// output.
void expectSame(const Account& want, const Account& got, const std::string& what) {
  EXPECT_EQ(got.server, want.server) << what;
  EXPECT_EQ(got.user, want.user) << what;
  EXPECT_EQ(got.skip, want.skip) << what;
  EXPECT_EQ(got.port, want.port) << what;
  EXPECT_EQ(got.serverBackup, want.serverBackup) << what;
  EXPECT_EQ(got.userBackup, want.userBackup) << what;
}

// For each case: redirect with no proxy port and check the values, redirect again and require the
// file to be the same byte for byte, then restore and check. Restore leaves the backups in place,
// so the restored column keeps them.
TEST_F(Pop3Walk, RedirectAndRestoreTable) {
  const std::nullopt_t no = std::nullopt;
  struct Case {
    std::string what;
    Account before, redirected, restored;
  };
  // Columns are server, user, skip, secure, port, server backup and user backup. In 'server backup
  // without user backup', the user '!pop.x.org' equals '' + '!' + 'pop.x.org' (a missing user
  // backup counts as empty), so restore applies and writes an empty user. 'LOCALHOST' differs from
  // kLocalhost only in case, so it is redirected like any other server.
  const std::vector<Case> cases = {
      {"plain account",
       {"pop.x.org", "u", no, no, no, no, no},
       {"localhost", "u!pop.x.org", no, no, no, "pop.x.org", "u"},
       {"pop.x.org", "u", no, no, no, "pop.x.org", "u"}},
      {"skipped",
       {"pop.x.org", "u", 1, no, no, no, no},
       {"pop.x.org", "u", 1, no, no, no, no},
       {"pop.x.org", "u", 1, no, no, no, no}},
      {"skip flag off",
       {"pop.x.org", "u", 0, no, no, no, no},
       {"localhost", "u!pop.x.org", 0, no, no, "pop.x.org", "u"},
       {"pop.x.org", "u", 0, no, no, "pop.x.org", "u"}},
      {"already at localhost: backups kept",
       {"localhost", "u!pop.x.org", no, no, no, "pop.x.org", "u"},
       {"localhost", "u!pop.x.org", no, no, no, "pop.x.org", "u"},
       {"pop.x.org", "u", no, no, no, "pop.x.org", "u"}},
      {"LOCALHOST in capitals is a server like any other",
       {"LOCALHOST", "u", no, no, no, no, no},
       {"localhost", "u!LOCALHOST", no, no, no, "LOCALHOST", "u"},
       {"LOCALHOST", "u", no, no, no, "LOCALHOST", "u"}},
      {"no POP3 server (an IMAP account)",
       {no, "u", no, no, no, no, no},
       {no, "u", no, no, no, no, no},
       {no, "u", no, no, no, no, no}},
      {"server backup without user backup",
       {"localhost", "!pop.x.org", no, no, no, "pop.x.org", no},
       {"localhost", "!pop.x.org", no, no, no, "pop.x.org", no},
       {"pop.x.org", "", no, no, no, "pop.x.org", no}},
      {"no user name",
       {"pop.x.org", no, no, no, no, no, no},
       {"localhost", "!pop.x.org", no, no, no, "pop.x.org", ""},
       {"pop.x.org", "", no, no, no, "pop.x.org", ""}},
      {"secure connection left alone",
       {"pop.x.org", "u", no, 1, 995, no, no},
       {"pop.x.org", "u", no, 1, 995, no, no},
       {"pop.x.org", "u", no, 1, 995, no, no}},
  };
  for (const Case& c : cases) {
    // A fresh file per case; put then builds the store from nothing.
    std::filesystem::remove(reg.path());
    put(c.before);
    // With std::nullopt as the port, the redirect leaves 'POP3 Port' alone and deletes 'QV Port
    // Backup', which is absent here.
    ASSERT_TRUE(RedirectPop3Accounts(reg, std::nullopt).ok) << c.what;
    expectSame(c.redirected, get(), c.what + ": redirect");
    std::string once = dir.read("HKCU.reg");
    ASSERT_TRUE(RedirectPop3Accounts(reg, std::nullopt).ok) << c.what;
    // Byte equality shows the second walk changed no value: an account already at localhost, with
    // no proxy port given, is left as it is.
    EXPECT_EQ(dir.read("HKCU.reg"), once) << c.what << ": a second redirect changes nothing";
    ASSERT_TRUE(RestorePop3Accounts(reg).ok) << c.what;
    expectSame(c.restored, get(), c.what + ": restore");
  }
}

// Traced: 110 goes to 'QV Port Backup' and 1110 into 'POP3 Port'. The second redirect finds the
// server at localhost and a port backup present, so only 'POP3 Port' changes, to 2110. Restore
// then writes 110 back from the backup.
TEST_F(Pop3Walk, ThePortFollowsTheProxyAndComesBack) {
  put({"pop.x.org", "u", std::nullopt, 0, 110, std::nullopt, std::nullopt});
  ASSERT_TRUE(RedirectPop3Accounts(reg, 1110).ok);
  EXPECT_EQ(get().port, 1110u);
  EXPECT_EQ(reg.read()->readDword(kAcct, "QV Port Backup"), 110u);
  // A new proxy port moves the redirected account along; its backups stay.
  ASSERT_TRUE(RedirectPop3Accounts(reg, 2110).ok);
  EXPECT_EQ(get().port, 2110u);
  EXPECT_EQ(reg.read()->readDword(kAcct, "QV Port Backup"), 110u);
  ASSERT_TRUE(RestorePop3Accounts(reg).ok);
  EXPECT_EQ(get().port, 110u);
  EXPECT_EQ(get().server, "pop.x.org");
}

// With no port before the redirect, 'QV Port Backup' gets 0, and restore turns that 0 into
// deleting 'POP3 Port'. The second restore finds the server no longer at 'localhost', so the
// user's 111 stays.
TEST_F(Pop3Walk, AnAccountWithoutAPortGetsNoneBack) {
  put({"pop.x.org", "u", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(RedirectPop3Accounts(reg, 1110).ok);
  EXPECT_EQ(get().port, 1110u);
  ASSERT_TRUE(RestorePop3Accounts(reg).ok);
  EXPECT_EQ(get().port, std::nullopt);
  // A port set by the user after the restore survives another restore.
  reg.update([](RegistryData& d) {
    d.writeDword(kAcct, "POP3 Port", 111);
    return true;
  });
  ASSERT_TRUE(RestorePop3Accounts(reg).ok);
  EXPECT_EQ(get().port, 111u);
}

// Only an unrelated key is written, so the file exists but holds no accounts key. Both walks must
// return the missing-store message and leave the file's bytes as they were.
TEST_F(Pop3Walk, AMissingStoreSaysSoAndWritesNothing) {
  reg.update([](RegistryData& d) {
    d.writeString("Software\\Quelvane", "Version", "1.0");
    return true;
  });
  std::string before = dir.read("HKCU.reg");
  // Both calls run before the loop starts; each result is checked the same way.
  for (const Pop3Result& r : {RedirectPop3Accounts(reg, 1110), RestorePop3Accounts(reg)}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Registry Key '\\Software\\Microsoft\\Internet Account Manager\\Accounts' not found");
  }
  EXPECT_EQ(dir.read("HKCU.reg"), before);
}

TEST_F(Pop3Walk, RestoreLeavesAnAccountThatIsNoLongerRedirected) {
  const std::nullopt_t no = std::nullopt;
  struct Case {
    std::string what;
    Account before, restored;
  } cases[] = {
      {"the user set a new server",
       {"pop.new.example", "u", no, no, no, "pop.old.example", "u"},
       {"pop.new.example", "u", no, no, no, "pop.old.example", "u"}},
      {"the user set a new user name at localhost",
       {"localhost", "v!pop.old.example", no, no, no, "pop.old.example", "u"},
       {"localhost", "v!pop.old.example", no, no, no, "pop.old.example", "u"}},
      {"a user name that is not the backups'",
       {"localhost", "x", no, no, no, "pop.x.org", no},
       {"localhost", "x", no, no, no, "pop.x.org", no}},
      {"still redirected",
       {"localhost", "u!pop.old.example", no, no, 1110, "pop.old.example", "u"},
       {"pop.old.example", "u", no, no, 1110, "pop.old.example", "u"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(reg.path());
    put(c.before);
    ASSERT_TRUE(RestorePop3Accounts(reg).ok) << c.what;
    expectSame(c.restored, get(), c.what);
  }
}

// Accounts a, b and c are walked in that order, with a bad value only in b. With redirectSkips,
// the value is planted before the redirect: b keeps its server and gets no backup, while a and c
// are redirected. Otherwise the redirect succeeds on all three, the value is planted in the
// redirected b, and the restore must skip b while restoring a and c.
TEST_F(Pop3Walk, AnAccountWithAValueOfTheWrongTypeIsReportedAndSkipped) {
  const std::string a = std::string(kAccountsKey) + "\\a", b = std::string(kAccountsKey) + "\\b",
                    c = std::string(kAccountsKey) + "\\c";
  struct Case {
    const char* name;        // the value of the wrong type in account b
    bool asDword;            // written as a number where a text belongs, or the other way round
    bool redirectSkips;      // the redirect reads it; else only the restore does
  } cases[] = {
      {"POP3 Skip Account", false, true},    {"POP3 Secure Connection", false, true},
      {"POP3 User Name", true, true},        {"POP3 Port", false, true},
      {"QV UserName Backup", true, false},   {"QV Port Backup", false, false},
  };
  for (const Case& k : cases) {
    std::filesystem::remove(reg.path());
    reg.update([&](RegistryData& d) {
      for (const auto& [key, server] : {std::pair{a, "one.org"}, {b, "two.org"}, {c, "three.org"}}) {
        d.writeString(key, "POP3 Server", server);
        d.writeString(key, "POP3 User Name", "u");
      }
      return true;
    });
    auto plantBadValue = [&] {
      reg.update([&](RegistryData& d) {
        if (k.asDword)
          d.writeDword(b, k.name, 1);
        else
          d.writeString(b, k.name, "yes");
        return true;
      });
    };
    if (k.redirectSkips) plantBadValue();
    Pop3Result r = RedirectPop3Accounts(reg, 1110);
    RegistryData d = *reg.read();
    EXPECT_EQ(d.readString(a, "POP3 Server"), "localhost") << k.name;
    EXPECT_EQ(d.readString(c, "POP3 Server"), "localhost") << k.name << ": the walk goes on";
    if (k.redirectSkips) {
      EXPECT_FALSE(r.ok) << k.name;
      // The text after 'skipped: ' is the what() of the RegistryError raised by the typed read of
      // that value.
      EXPECT_EQ(r.message, "Account 'b' skipped: Invalid data type for '" + std::string(k.name) + "'");
      EXPECT_EQ(d.readString(b, "POP3 Server"), "two.org") << k.name;
      EXPECT_FALSE(d.valueExists(b, "QV Server Backup")) << k.name << ": nothing written in the skipped account";
      continue;
    }
    ASSERT_TRUE(r.ok) << k.name << r.message;
    plantBadValue();
    r = RestorePop3Accounts(reg);
    EXPECT_FALSE(r.ok) << k.name;
    EXPECT_EQ(r.message, "Account 'b' skipped: Invalid data type for '" + std::string(k.name) + "'");
    d = *reg.read();
    EXPECT_EQ(d.readString(a, "POP3 Server"), "one.org") << k.name;
    EXPECT_EQ(d.readString(c, "POP3 Server"), "three.org") << k.name << ": the walk goes on";
    EXPECT_EQ(d.readString(b, "POP3 Server"), "localhost") << k.name;
  }
}

// Builds 25 accounts with an empty server (present, and not 'localhost') and a user name stored as
// a number, so the user read fails in every one. Ten accounts are named and 15 are counted: 9 line
// breaks between the named lines, plus the one before the count, make 10.
TEST_F(Pop3Walk, ManySkippedAccountsAreCountedNotListed) {
  reg.update([](RegistryData& d) {
    for (int i = 0; i < 25; ++i) d.writeString(std::string(kAccountsKey) + "\\" + std::to_string(100 + i), "POP3 Server", "");
    for (int i = 0; i < 25; ++i) d.writeDword(std::string(kAccountsKey) + "\\" + std::to_string(100 + i), "POP3 User Name", 1);
    return true;
  });
  Pop3Result r = RedirectPop3Accounts(reg, std::nullopt);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(std::count(r.message.begin(), r.message.end(), '\n'), 10);
  EXPECT_NE(r.message.find("Account '100' skipped"), std::string::npos);
  EXPECT_NE(r.message.find("\n(15 more accounts skipped)"), std::string::npos);
}

// checkStorable throws on the lone CR in the server before any write, so the message names 'POP3
// Server' and the file keeps its bytes.
TEST_F(Pop3Walk, AValueTheRegistryWouldRefuseToWriteBackSkipsTheAccount) {
  // A text read from the file may hold a lone CR; written back inside a
  // new value it would start a line of its own.
  dir.write("HKCU.reg",
            "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\b]\r\n"
            "\"POP3 Server\"=\"pop.x.org\rx\"\r\n\"POP3 User Name\"=\"u\"\r\n");
  std::string before = dir.read("HKCU.reg");
  Pop3Result r = RedirectPop3Accounts(reg, 1110);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Account 'b' skipped: Invalid data for 'POP3 Server'");
  EXPECT_EQ(dir.read("HKCU.reg"), before);
}

// Builds 20000 accounts, named 00000000 to 00019999 by '%08d', and times one redirect and one
// restore on this thread's CPU clock against the bound that cpuBound returns.
TEST_F(Pop3Walk, TwentyThousandAccountsAreWalkedInLinearTime) {
  // Built as text: the registry's own writes are not what is measured.
  const int kAccounts = 20000;
  std::string text = "Windows Registry Editor Version 5.00\r\n";
  for (int i = 0; i < kAccounts; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d", i);
    text += "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\" + std::string(name) +
            "]\r\n\"Account Name\"=\"Account " + name + "\"\r\n\"POP3 Server\"=\"pop" + name +
            ".example\"\r\n\"POP3 User Name\"=\"user" + name + "\"\r\n\"POP3 Port\"=dword:0000006e\r\n";
  }
  dir.write("HKCU.reg", text);
  const int64_t cpu0 = platform::threadCpuNanos();
  ASSERT_TRUE(RedirectPop3Accounts(reg, 1110).ok);
  ASSERT_TRUE(RestorePop3Accounts(reg).ok);
  // A linear walk takes about a second (some 15 in the sanitizer build); one
  // that looks every account up by going through all of them takes 25 s
  // (minutes in the sanitizer build).
  EXPECT_LT(platform::threadCpuNanos() - cpu0, common::testing::cpuBound(8, 60));
  RegistryData d = *reg.read();
  // The walks neither lose nor add accounts; the last account has its server back and keeps its
  // backup.
  EXPECT_EQ(d.subKeyNames(kAccountsKey).size(), size_t(kAccounts));
  EXPECT_EQ(d.readString(std::string(kAccountsKey) + "\\00019999", "POP3 Server"), "pop00019999.example");
  EXPECT_EQ(d.readString(std::string(kAccountsKey) + "\\00019999", "QV Server Backup"), "pop00019999.example");
  // The accounts' own lines are back as they were; the backups follow them.
  std::string after = dir.read("HKCU.reg");
  // Both prefixes end where the first backup line sits in the result, so everything before that
  // line must match the text as built.
  EXPECT_EQ(after.substr(0, after.find("\"QV UserName Backup\"")), text.substr(0, after.find("\"QV UserName Backup\"")));
}

}  // namespace
}  // namespace desktop
