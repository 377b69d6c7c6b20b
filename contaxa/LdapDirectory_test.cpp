/*
 * Tests LdapDirectory through GalReader against a local test server from SlapdRig, against a
 * closed port, against a port that never answers and against a remote address, checking the log
 * lines, the notices, the addresses read and how long a read takes. The isLocalUri cases run
 * without any server.
 */
#include "contaxa/LdapDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "contaxa/GalReader.h"
#include "contaxa/testing/FakeSources.h"
#include "contaxa/testing/InLogFolder.h"
#include "contaxa/testing/SlapdRig.h"

namespace contaxa {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::FakeNotifier;

const char* kBase = "dc=example,dc=org";

class LdapDirectoryTest : public testing::InLogFolder {
 protected:
  // Each call builds its own directory, so each read has a fresh connection and its own deadline.
  std::vector<std::string> read(LdapSettings settings) {
    LdapDirectory dir(std::move(settings));
    ExportLog log(true);
    GalReader gal(dir, notifier, log, list);
    gal.GetGAL();
    gal.MAPILocalDone();
    return logTexts();
  }
  // The password is written with a trailing newline, which readPasswordFile drops by reading only
  // the first line.
  std::string passwordFile(const std::string& password, fs::perms mode) {
    std::string path = dir_.write("ldap.pw", password + "\n");
    fs::permissions(path, mode);
    return path;
  }
  FakeNotifier notifier;
  AddressList list;
};

TEST_F(LdapDirectoryTest, ReadsEveryGlobalAddressListOfTheDirectory) {
  testing::SlapdRig slapd;
  ASSERT_TRUE(slapd.up());
  auto texts = read({slapd.uri(), kBase, "", ""});
  // Two containers of that name (an ou and a cn), not the one of another
  // name, not the one under "_ABViews_", nothing from the empty one.
  EXPECT_THAT(list.entries(), ElementsAre("a.ant@example.org", "adam@example.org", "sam@sales.example.org",
                                          "Zoe@Example.org"));
  EXPECT_THAT(texts, ElementsAre("Entered GetGAL", "Entered MAPILocalInit", "Logon Succeeded", "Opened Address Book",
                                 "Exiting MAPILocalInit", "Loaded Exchange Global Address Book.",
                                 "Opened Address Book.", "Retrieved Table Structure", "Memory Allocated",
                                 "Set Columns", "Retrieved Row Count", "Queried Rows", "Exiting GetGAL"));
  // A read that succeeds raises no notice.
  EXPECT_THAT(notifier.notices, IsEmpty());
}

TEST_F(LdapDirectoryTest, BindWithAPasswordFromAPrivateFileOnly) {
  testing::SlapdRig slapd;
  ASSERT_TRUE(slapd.up());
  const std::string admin = std::string("cn=admin,") + kBase;

  read({slapd.uri(), kBase, admin, passwordFile("admin-pw", fs::perms::owner_read | fs::perms::owner_write)});
  EXPECT_EQ(list.size(), 4u);

  fs::remove("app.log");
  list = AddressList();
  // An owner-read-only file passes the mode check, so this run reaches the bind and fails on the
  // wrong password.
  auto texts = read({slapd.uri(), kBase, admin, passwordFile("wrong-pw", fs::perms::owner_read)});
  EXPECT_THAT(texts, Contains(logonErrorText(kLogonFailed)));
  EXPECT_EQ(list.size(), 0u);

  fs::remove("app.log");
  // A file others may read is refused before any bind, giving the not-configured line.
  texts = read({slapd.uri(), kBase, admin, passwordFile("admin-pw", fs::perms::owner_read | fs::perms::others_read)});
  EXPECT_THAT(texts, Contains(logonErrorText(kLogonNotConfigured)));
  EXPECT_EQ(list.size(), 0u);
  // The password must appear nowhere in the log.
  EXPECT_THAT(dir_.read("app.log"), Not(HasSubstr("admin-pw")));
}

TEST_F(LdapDirectoryTest, MissingBaseEntryIsTheAddressBookThatDoesNotOpen) {
  testing::SlapdRig slapd;
  ASSERT_TRUE(slapd.up());
  auto texts = read({slapd.uri(), "dc=nowhere,dc=org", "", ""});
  // texts[3] is the line after "Logon Succeeded", which carries the server's error text for the
  // missing base.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_THAT(texts[3], HasSubstr("Error : "));
  EXPECT_THAT(texts, Contains("MAPI ERROR"));
  EXPECT_EQ(notifier.notices.size(), 1u);
}

TEST_F(LdapDirectoryTest, NoServerOnThePort) {
  std::string err;
  // The listener is closed at once, so the port refuses the connection and the logon ends with the
  // generic code and the default notice.
  const int port = platform::TcpListener::listenLoopback(0, 1, err)->port();  // closed again at once
  auto texts = read({"ldap://127.0.0.1:" + std::to_string(port), kBase, "", ""});
  EXPECT_THAT(texts, ElementsAre("Entered GetGAL", "Entered MAPILocalInit", "Error : The logon did not succeed",
                                 "MAPI ERROR", "Exiting MAPILocalInit",
                                 "Warning : Unable to load MS Exchange Global Address Book."));
  EXPECT_THAT(notifier.notices, ElementsAre(kGalNotice));
}

TEST_F(LdapDirectoryTest, AnotherHostOverLdapIsSaidToNeedLdapsOrStartTls) {
  // A documentation address: no directory answers there, so StartTLS fails.
  const std::string uri = "ldap://192.0.2.1:389";
  // alarm ends the test process if the read hangs, with a bound far above the 1500 ms limit.
  alarm(120);
  auto texts = read({uri, kBase, "", "", 1500});
  alarm(0);
  EXPECT_THAT(texts, Contains("Warning : Unable to load MS Exchange Global Address Book."));
  ASSERT_EQ(notifier.notices.size(), 1u);
  const std::string& notice = notifier.notices[0];
  EXPECT_THAT(notice, ::testing::StartsWith("Unable to load MS Exchange Global Address Book.\r\n\r\nAddrBook.LdapURI " +
                                            uri + " names another host: such a directory is read only over ldaps://, "
                                                  "or over ldap:// with StartTLS, and StartTLS failed ("));
  EXPECT_THAT(notice, HasSubstr("). Use an ldaps:// URI, or a directory that offers StartTLS."));
  EXPECT_THAT(notice, Not(HasSubstr("could not be found")));
}

TEST_F(LdapDirectoryTest, AServerThatNeverAnswersIsCutAtTheTimeLimit) {
  // The port takes the connection and never says a word: not to the TLS
  // handshake of ldaps://, not to the bind of ldap://.
  std::string err;
  auto silent = platform::TcpListener::listenLoopback(0, 8, err);
  ASSERT_TRUE(silent) << err;
  for (const char* scheme : {"ldaps", "ldap"}) {
    std::filesystem::remove("app.log");
    // Notices are cleared per scheme so that each run must show exactly one.
    notifier.notices.clear();
    const std::string uri = std::string(scheme) + "://127.0.0.1:" + std::to_string(silent->port());
    alarm(120);
    const auto start = std::chrono::steady_clock::now();
    auto texts = read({uri, kBase, "", "", 2000});
    const auto took = std::chrono::steady_clock::now() - start;
    alarm(0);
    EXPECT_GE(took, std::chrono::milliseconds(1900)) << uri;
    EXPECT_LT(took, std::chrono::seconds(20)) << uri;
    EXPECT_THAT(texts, ElementsAre("Entered GetGAL", "Entered MAPILocalInit", "Error : The logon did not succeed",
                                   "MAPI ERROR", "Exiting MAPILocalInit",
                                   "Warning : Unable to load MS Exchange Global Address Book."))
        << uri;
    EXPECT_THAT(notifier.notices, ElementsAre(kGalNotice)) << uri;
  }
}

TEST_F(LdapDirectoryTest, TheTimeLimitCoversTheWholeRead) {
  // A directory that answers, with no time left after the logon: every later
  // step fails at once instead of waiting.
  testing::SlapdRig slapd;
  ASSERT_TRUE(slapd.up());
  LdapDirectory dir({slapd.uri(), kBase, "", "", 1000});
  ASSERT_EQ(dir.initialize(), 0u);
  // The logon succeeds within the 1000 ms limit; the sleep then passes the deadline before any
  // further step.
  ASSERT_EQ(dir.logon(0x62), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(dir.openAddressBook().ok);
  std::vector<HierarchyRow> rows;
  EXPECT_FALSE(dir.hierarchy(rows).ok);
  // Both steps must fail quickly because search() returns LDAP_TIMEOUT without waiting on the
  // server.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The destructor calls done again; since done clears the handle and the watch, that second call
  // does nothing.
  dir.done();
}

TEST_F(LdapDirectoryTest, NoDirectoryConfigured) {
  // With an empty URI initialize succeeds doing nothing and logon reports not configured, which
  // shows one notice.
  auto texts = read({"", "", "", ""});
  EXPECT_THAT(texts, Contains(logonErrorText(kLogonNotConfigured)));
  EXPECT_EQ(notifier.notices.size(), 1u);
}

TEST(LdapUri, LocalOrNot) {
  EXPECT_TRUE(isLocalUri("ldap://127.0.0.1:389"));
  EXPECT_TRUE(isLocalUri("ldap://localhost"));
  EXPECT_TRUE(isLocalUri("ldap://[::1]:3890"));
  EXPECT_TRUE(isLocalUri("ldapi://%2Frun%2Fslapd%2Fldapi"));
  EXPECT_FALSE(isLocalUri("ldap://ldap.example.org"));
  // A private-range address is not loopback, so it counts as another host.
  EXPECT_FALSE(isLocalUri("ldap://10.0.0.1"));
  EXPECT_FALSE(isLocalUri("not a uri"));
}

}  // namespace
}  // namespace contaxa
