#include "desktop_common/Pop3RegUtils.h"

#include <gtest/gtest.h>

#include "common/testing/TempDir.h"

namespace desktop {
namespace {

const std::string kAcct = std::string(kAccountsKey) + "\\00000001";

// Account: the values of one account; nullopt = absent.
struct Account {
  std::optional<std::string> server, user;
  std::optional<uint32_t> skip, secure, port;
  std::optional<std::string> serverBackup, userBackup;
};

class Pop3Walk : public ::testing::Test {
 protected:
  common::testing::TempDir dir;
  RegistryFile reg{dir.file("HKCU.reg")};

  void put(const Account& a) {
    reg.update([&](RegistryData& d) {
      d.writeString(std::string(kAccountsKey) + "\\00000000", "Account Name", "first");  // keeps the store
      if (a.server) d.writeString(kAcct, "POP3 Server", *a.server);
      if (a.user) d.writeString(kAcct, "POP3 User Name", *a.user);
      if (a.skip) d.writeDword(kAcct, "POP3 Skip Account", *a.skip);
      if (a.secure) d.writeDword(kAcct, "POP3 Secure Connection", *a.secure);
      if (a.port) d.writeDword(kAcct, "POP3 Port", *a.port);
      if (a.serverBackup) d.writeString(kAcct, "QV Server Backup", *a.serverBackup);
      if (a.userBackup) d.writeString(kAcct, "QV UserName Backup", *a.userBackup);
      d.writeString(kAcct, "Account Name", "mine");
      return true;
    });
  }
  Account get() {
    RegistryData d = *reg.read();
    return Account{d.readString(kAcct, "POP3 Server"),      d.readString(kAcct, "POP3 User Name"),
                   d.readDword(kAcct, "POP3 Skip Account"), d.readDword(kAcct, "POP3 Secure Connection"),
                   d.readDword(kAcct, "POP3 Port"),         d.readString(kAcct, "QV Server Backup"),
                   d.readString(kAcct, "QV UserName Backup")};
  }
};

void expectSame(const Account& want, const Account& got, const std::string& what) {
  EXPECT_EQ(got.server, want.server) << what;
  EXPECT_EQ(got.user, want.user) << what;
  EXPECT_EQ(got.skip, want.skip) << what;
  EXPECT_EQ(got.port, want.port) << what;
  EXPECT_EQ(got.serverBackup, want.serverBackup) << what;
  EXPECT_EQ(got.userBackup, want.userBackup) << what;
}

TEST_F(Pop3Walk, RedirectAndRestoreTable) {
  const std::nullopt_t no = std::nullopt;
  struct Case {
    std::string what;
    Account before, redirected, restored;
  };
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
       {"localhost", "x", no, no, no, "pop.x.org", no},
       {"localhost", "x", no, no, no, "pop.x.org", no},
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
    std::filesystem::remove(reg.path());
    put(c.before);
    ASSERT_TRUE(RedirectPop3Accounts(reg, std::nullopt).ok) << c.what;
    expectSame(c.redirected, get(), c.what + ": redirect");
    std::string once = dir.read("HKCU.reg");
    ASSERT_TRUE(RedirectPop3Accounts(reg, std::nullopt).ok) << c.what;
    EXPECT_EQ(dir.read("HKCU.reg"), once) << c.what << ": a second redirect changes nothing";
    ASSERT_TRUE(RestorePop3Accounts(reg).ok) << c.what;
    expectSame(c.restored, get(), c.what + ": restore");
  }
}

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

TEST_F(Pop3Walk, AMissingStoreSaysSoAndWritesNothing) {
  reg.update([](RegistryData& d) {
    d.writeString("Software\\Quelvane", "Version", "1.0");
    return true;
  });
  std::string before = dir.read("HKCU.reg");
  for (const Pop3Result& r : {RedirectPop3Accounts(reg, 1110), RestorePop3Accounts(reg)}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Registry Key '\\Software\\Microsoft\\Internet Account Manager\\Accounts' not found");
  }
  EXPECT_EQ(dir.read("HKCU.reg"), before);
}

TEST_F(Pop3Walk, AValueOfTheWrongTypeStopsTheWalkWithTheRegistrysMessage) {
  reg.update([](RegistryData& d) {
    d.writeString(std::string(kAccountsKey) + "\\a", "POP3 Server", "one.org");
    d.writeString(std::string(kAccountsKey) + "\\b", "POP3 Server", "two.org");
    d.writeString(std::string(kAccountsKey) + "\\b", "POP3 Skip Account", "yes");
    d.writeString(std::string(kAccountsKey) + "\\c", "POP3 Server", "three.org");
    return true;
  });
  Pop3Result r = RedirectPop3Accounts(reg, std::nullopt);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Invalid data type for 'POP3 Skip Account'");
  RegistryData d = *reg.read();
  EXPECT_EQ(d.readString(std::string(kAccountsKey) + "\\a", "POP3 Server"), "localhost");
  EXPECT_EQ(d.readString(std::string(kAccountsKey) + "\\b", "POP3 Server"), "two.org");
  EXPECT_EQ(d.readString(std::string(kAccountsKey) + "\\c", "POP3 Server"), "three.org");
}

}  // namespace
}  // namespace desktop
