// Loads the built libcontaxa.so by absolute path, as qvext's monitor does,
// and runs its exports over real sources: a vCard folder, a Thunderbird
// profile made by the test, and a directory that does not answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/CommaText.h"
#include "contaxa/testing/InLogFolder.h"
#include "platform/DynamicLibrary.h"
#include "platform/Socket.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Opens the built library fresh for each test and points HOME at a folder inside the test folder.
// The profile folder the library looks for under HOME is therefore only what a test creates.
class ContaxaExports : public contaxa::testing::InLogFolder {
 protected:
  void SetUp() override {
    InLogFolder::SetUp();
    std::string why;
    lib_ = platform::DynamicLibrary::open(CONTAXA_LIBRARY_PATH, &why, true);
    ASSERT_TRUE(lib_) << why;
    // Each export is looked up by its unmangled C name and cast to the signature the library
    // declares. A missing symbol fails the test before any call.
    getEmailList = reinterpret_cast<int32_t (*)(const char*, int32_t)>(lib_->symbol("GetEmailList", &why));
    getEmailListA = reinterpret_cast<int32_t (*)(void*, void*, const char*, int32_t, int32_t)>(
        lib_->symbol("GetEmailListA", &why));
    entryPoint = reinterpret_cast<void (*)(void*, void*, const char*, int32_t)>(lib_->symbol("EntryPoint", &why));
    ASSERT_TRUE(getEmailList && getEmailListA && entryPoint);
    const char* home = std::getenv("HOME");
    oldHome_ = home ? home : "";
    // HOME is changed for the whole process and restored in TearDown after the library is closed.
    setenv("HOME", dir_.mkdir("home").c_str(), 1);
  }
  void TearDown() override {
    if (lib_) lib_->close();
    setenv("HOME", oldHome_.c_str(), 1);
    InLogFolder::TearDown();
  }
  // Builds a minimal profile: profiles.ini naming one relative default profile, and an
  // address-book database holding a single properties table of card, name and value rows, filled
  // by the SQL passed in.
  void thunderbirdBook(const std::string& sql) {
    dir_.write("home/.thunderbird/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=q.default\nDefault=1\n");
    dir_.mkdir("home/.thunderbird/q.default");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir_.file("home/.thunderbird/q.default/abook.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("CREATE TABLE properties (card TEXT, name TEXT, value TEXT);" + sql).c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }

  // configureSilentDirectory: Exchange=yes with a directory on a port where
  // nothing listens.
  void configureSilentDirectory() {
    std::string err;
    // Port 0 asks the system for a free port. The listener is a temporary that is destroyed at the
    // end of this statement, so nothing listens there when the export connects.
    const int port = platform::TcpListener::listenLoopback(0, 1, err)->port();  // closed again at once
    dir_.write("Quelvane.cfg", "[Advanced]\nExchange=yes\nAddrBook.LdapURI=ldap://127.0.0.1:" + std::to_string(port) +
                                   "\nAddrBook.LdapBase=dc=example,dc=org\n");
  }

  std::optional<platform::DynamicLibrary> lib_;
  int32_t (*getEmailList)(const char*, int32_t) = nullptr;
  int32_t (*getEmailListA)(void*, void*, const char*, int32_t, int32_t) = nullptr;
  void (*entryPoint)(void*, void*, const char*, int32_t) = nullptr;
  std::string oldHome_;
};

TEST_F(ContaxaExports, VCardFolderAndThunderbirdMakeOneList) {
  dir_.write("Quelvane.cfg", "[Advanced]\nExchange=no\nAddrBook.VCardFolder=" + dir_.file("cards") + "\n");
  dir_.write("cards/carol.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carol\r\nEMAIL:Carol@Friends.example\r\nEND:VCARD\r\n");
  thunderbirdBook(
      "INSERT INTO properties VALUES ('c1', 'PrimaryEmail', 'carol@friends.example'),"
      " ('c2', 'PrimaryEmail', 'dave@tb.example'), ('c2', 'SecondEmail', 'd b@tb.example');");
  // EntryPoint ignores its arguments; calling it first shows it has no effect on the exports that
  // follow.
  entryPoint(nullptr, nullptr, "anything", 5);
  // The result is three addresses, not four, because the two spellings of Carol count once and the
  // vCard's, read first, stays. The address with a space is quoted and sorts before dave because a
  // space sorts before a letter.
  EXPECT_EQ(getEmailList("addr.book", 0), 3);
  EXPECT_EQ(dir_.read("addr.book"), "Carol@Friends.example,\"d b@tb.example\",dave@tb.example\r\n");
  EXPECT_FALSE(dir_.exists("app.log"));

  // 0x7701 has low byte 0x01, so this run writes the log. The file it makes matches the first
  // run's.
  EXPECT_EQ(getEmailListA(nullptr, nullptr, "other.book", 0, 0x7701), 3);
  EXPECT_EQ(dir_.read("other.book"), dir_.read("addr.book"));
  EXPECT_THAT(logTexts(), ::testing::Contains("Exiting CreateEmailList"));
  // A null file name returns -1 before anything is read.
  EXPECT_EQ(getEmailList(nullptr, 0), -1);
}

TEST_F(ContaxaExports, AddressesWithLineBreaksNeverSplitTheLine) {
  // Each source can carry a line break inside an address: a vCard escape, a
  // quoted-printable CR LF, a raw CR in Thunderbird. None of them gets in, and
  // the rules library (which reads the first line) sees the whole list.
  dir_.write("Quelvane.cfg", "[Advanced]\nExchange=no\nAddrBook.VCardFolder=" + dir_.file("cards") + "\n");
  dir_.write("cards/escape.vcf", "BEGIN:VCARD\r\nEMAIL:a\\nfriend@x.example\r\nEND:VCARD\r\n");
  dir_.write("cards/qp.vcf",
             "BEGIN:VCARD\r\nVERSION:2.1\r\nEMAIL;QUOTED-PRINTABLE:a=0D=0Afriend@y.example\r\nEND:VCARD\r\n");
  dir_.write("cards/good.vcf", "BEGIN:VCARD\r\nEMAIL:carol@friends.example\r\nEND:VCARD\r\n");
  thunderbirdBook(
      "INSERT INTO properties VALUES ('c1', 'PrimaryEmail', 'a' || char(13) || 'friend@z.example'),"
      " ('c2', 'PrimaryEmail', 'dave@tb.example'), ('c3', 'PrimaryEmail', 'no-at-sign');");
  // Of the six addresses only two reach the list: the three carrying a CR or LF and the one
  // without an at-sign are all left out.
  EXPECT_EQ(getEmailList("addr.book", 0), 2);
  const std::string book = dir_.read("addr.book");
  EXPECT_EQ(book, "carol@friends.example,dave@tb.example\r\n");
  // Splitting only the text before the first CR or LF shows the whole list sits on the first line.
  EXPECT_THAT(common::splitList(std::string_view(book).substr(0, book.find_first_of("\r\n"))),
              ElementsAre("carol@friends.example", "dave@tb.example"));
}

TEST_F(ContaxaExports, NothingConfiguredGivesAnEmptyFile) {
  // With no settings file and no profile, the export still makes an empty file, and flag 1 records
  // the contacts start warning.
  EXPECT_EQ(getEmailList("addr.book", 1), 0);
  EXPECT_TRUE(dir_.exists("addr.book"));
  EXPECT_EQ(dir_.read("addr.book"), "");
  EXPECT_THAT(logTexts(), ::testing::Contains("Warning : Error Starting the Outlook Object"));
}

TEST_F(ContaxaExports, AVCardFolderKeyOutsideAdvancedIsNotReadAndSaysSoInOneLine) {
  dir_.write("cards/carol.vcf", "BEGIN:VCARD\r\nEMAIL:carol@friends.example\r\nEND:VCARD\r\n");
  const std::string line =
      "Warning : AddrBook.VCardFolder stands in [System] of Quelvane.cfg; it is read from [Advanced] only, so no "
      "vCard folder is read";
  struct Case {
    std::string cfg;
    int32_t addresses;
    std::string said;
  } cases[] = {
      {"[System]\nAddrBook.VCardFolder=" + dir_.file("cards") + "\n[Advanced]\nExchange=no\n", 0, line + "\n"},
      {"[System]\nAddrBook.VCardFolder=" + dir_.file("cards") + "\n[Advanced]\nAddrBook.VCardFolder=" +
           dir_.file("cards") + "\n",
       1, ""},
      {"[Advanced]\nExchange=no\n", 0, ""},
  };
  for (const Case& c : cases) {
    dir_.write("Quelvane.cfg", c.cfg);
    testing::internal::CaptureStderr();
    EXPECT_EQ(getEmailList("addr.book", 0), c.addresses) << c.cfg;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said) << c.cfg;
  }
  // Flag 0 logs no steps, yet the notice still reaches "app.log" because the notifier writes it
  // itself. Only the first case wrote anything.
  EXPECT_THAT(logTexts(), ElementsAre(line));
}

TEST_F(ContaxaExports, ARepeatedRebuildGivesNoNoticeTheOneBeforeGave) {
  dir_.write("Quelvane.cfg", "[Advanced]\nExchange=no\nAddrBook.VCardFolder=" + dir_.file("cards") + "\n");
  dir_.write("cards/carol.vcf", "BEGIN:VCARD\r\nEMAIL:carol@friends.example\r\nEND:VCARD\r\n");
  // A card one byte over 1 MiB is skipped with a notice, while the small card is still read.
  dir_.write("cards/big.vcf", std::string((1 << 20) + 1, ' '));
  testing::internal::CaptureStderr();
  EXPECT_EQ(getEmailList("addr.book", 0), 1);
  const std::string first = testing::internal::GetCapturedStderr();
  EXPECT_THAT(first, ::testing::StartsWith("Warning : Skipped vCard " + dir_.file("cards") + "/big.vcf : "));
  // A multi-line error text must come out as exactly one line.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;
  testing::internal::CaptureStderr();
  // 0x100 sets the repeat bit and leaves the low byte zero, so the same skip says nothing and no
  // steps are logged.
  EXPECT_EQ(getEmailList("addr.book", 0x100), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dir_.read("addr.book"), "carol@friends.example\r\n");
  EXPECT_EQ(logTexts().size(), 1u);  // the first notice; the repeat logs no steps either
}

TEST_F(ContaxaExports, DirectoryThatDoesNotAnswerIsOneLineInTheLogWithoutTheFlag) {
  configureSilentDirectory();
  testing::internal::CaptureStderr();
  // An unreachable directory costs no addresses. Its fixed notice goes to standard error and,
  // through the notifier, into the log even with flag 0.
  EXPECT_EQ(getEmailList("addr.book", 0), 0);
  const std::string stderrText = testing::internal::GetCapturedStderr();
  const std::string line =
      "Unable to load MS Exchange Global Address Book. You have configured Quelvane to connect to an Exchange "
      "Server, but one could not be found.";
  EXPECT_EQ(stderrText, line + "\n");
  EXPECT_THAT(logTexts(), ElementsAre(line));
}

TEST_F(ContaxaExports, ATlsHandshakeThatNeverEndsCostsTheTimeLimitAndNoMore) {
  // The port takes the connection and never answers the handshake: the
  // directory read gives up at its limit and the file is written with the
  // other sources.
  std::string err;
  // The system accepts connections into the backlog while the test never reads or writes, so the
  // TLS handshake stalls.
  auto silent = platform::TcpListener::listenLoopback(0, 8, err);
  ASSERT_TRUE(silent) << err;
  dir_.write("Quelvane.cfg", "[Advanced]\nExchange=yes\nAddrBook.LdapURI=ldaps://127.0.0.1:" +
                                 std::to_string(silent->port()) + "\nAddrBook.LdapBase=dc=example,dc=org\n" +
                                 "AddrBook.VCardFolder=" + dir_.file("cards") + "\n");
  dir_.write("cards/carol.vcf", "BEGIN:VCARD\r\nEMAIL:carol@friends.example\r\nEND:VCARD\r\n");
  // If the export hangs far past its limit, the alarm's signal ends the test process; alarm(0)
  // cancels it afterwards.
  alarm(300);
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(getEmailList("addr.book", 0), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  testing::internal::GetCapturedStderr();
  alarm(0);
  // The lower bound shows the read waited out its limit; the upper bound shows it stopped there.
  EXPECT_GE(took, std::chrono::seconds(29));
  EXPECT_LT(took, std::chrono::seconds(90));
  EXPECT_EQ(dir_.read("addr.book"), "carol@friends.example\r\n");
}

// mapped: a file of that name is mapped into this process.
bool mapped(const std::string& name) {
  // Each line of /proc/self/maps ends with the mapped file's path, so a suffix match finds the
  // library by name alone.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return true;
  return false;
}

TEST_F(ContaxaExports, TheLibraryLeavesTheProcessWhenClosed) {
  // The monitor loads it for each rebuild and closes it after; the LDAP
  // library it used stays (its global set-up is made once).
  configureSilentDirectory();
  testing::internal::CaptureStderr();
  EXPECT_EQ(getEmailList("addr.book", 0), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(mapped("/libcontaxa.so"));
  // Closing and dropping the handle must unmap the library, so nothing it loaded may keep it
  // pinned in the process.
  lib_->close();
  lib_.reset();
  EXPECT_FALSE(mapped("/libcontaxa.so"));
}

}  // namespace
