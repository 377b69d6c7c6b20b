/*
 * Tests GalReader against FakeDirectory and FakeNotifier by comparing three outputs of each run:
 * the log lines from logTexts(), the notices the fake notifier collected, and the calls the fake
 * directory recorded, plus the addresses that reached list. Most tests go through read(), which
 * runs one GetGAL and MAPILocalDone on a fresh ExportLog; the code-table and open-failure tests
 * also drive the reader by hand. Cases that loop delete app.log before each read so that the
 * expected lines are only that case's own.
 */
#include "contaxa/GalReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contaxa/testing/FakeSources.h"
#include "contaxa/testing/InLogFolder.h"

namespace contaxa {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::FakeDirectory;
using testing::FakeNotifier;

class GalReaderTest : public testing::InLogFolder {
 protected:
  // GetGAL is called without MAPILocalInit first; the check afterwards requires ready() to be
  // false once MAPILocalDone has run, whether or not the logon worked.
  std::vector<std::string> read() {
    ExportLog log(true);
    GalReader gal(directory, notifier, log, list);
    gal.GetGAL();
    gal.MAPILocalDone();
    EXPECT_FALSE(gal.ready());
    return logTexts();
  }
  // A fake container with the given name and distinguished name, its third property left empty,
  // holding the addresses its contents step will return.
  static FakeDirectory::Container container(const std::string& name, const std::string& dn,
                                            std::vector<std::string> addresses = {}) {
    return {{name, dn, ""}, std::move(addresses)};
  }
  FakeDirectory directory;
  FakeNotifier notifier;
  AddressList list;
};

// The log of a run where initialisation, logon, address book, root and hierarchy all succeed, up
// to the point where containers are read; tests append what follows.
const std::vector<std::string> kReadyStart = {
    "Entered GetGAL",       "Entered MAPILocalInit",      "Logon Succeeded",      "Opened Address Book",
    "Exiting MAPILocalInit", "Loaded Exchange Global Address Book.", "Opened Address Book.",
    "Retrieved Table Structure", "Memory Allocated", "Set Columns", "Retrieved Row Count", "Queried Rows"};

// Builds the full expected log from the shared start, for example readyThen({"Exiting GetGAL"})
// for a walk that logs nothing per container.
std::vector<std::string> readyThen(std::vector<std::string> rest) {
  std::vector<std::string> all = kReadyStart;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

TEST_F(GalReaderTest, UnreachableDirectoryWarnsOnceWithoutWaiting) {
  // Any nonzero code outside the table gives the generic logon line.
  directory.logonCode = 1;
  EXPECT_THAT(read(), ElementsAre("Entered GetGAL", "Entered MAPILocalInit", "Error : The logon did not succeed",
                                  "MAPI ERROR", "Exiting MAPILocalInit",
                                  "Warning : Unable to load MS Exchange Global Address Book."));
  EXPECT_THAT(notifier.notices,
              ElementsAre("Unable to load MS Exchange Global Address Book.\r\n\r\nYou have configured Quelvane to "
                          "connect to an Exchange \r\nServer, but one could not be found."));
  // After the failed logon no address book is opened, yet done still runs, and the notice appears
  // exactly once.
  EXPECT_THAT(directory.calls, ElementsAre("initialize", "logon 98", "done"));
}

TEST_F(GalReaderTest, LogonAndInitialisationCodeTables) {
  struct Case {
    uint32_t init, logon;
    std::string line;
  };
  const Case cases[] = {
      {0, 8, "Error : The user had too many sessions open simultaneously. No session handle was returned."},
      {0, 0x80040111,
       "Error : The logon did not succeed, either because one or more of the parameters to Profile were invalid or "
       "because there were too many sessions open already."},
      {0, 0x80040113, "Error : The user canceled the operation, typically by choosing the Cancel button in a dialog box."},
      {0, 0x8004011C, "Error : A service provider has not been configured, and therefore the operation did not complete."},
      {0, 0x80040401,
       "Error : MAPI serializes all logons through a mutex. This is returned if the another thread held the mutex."},
      {0x80040106, 0, "Invalid parameter or flag!"},
      {0x80070057, 0, "Invalid parameter or flag!"},
      {0x80040117, 0, "The keys required by MAPI could not be initialized."},
      {0x80040112, 0,
       "MAPI sets up context specific to the current process.\rFailures may occur on Win16 if the number of processes "
       "exceeds a certain number,\ror on any system if available memory is exhausted."},
      {0x12345678, 0, "MAPI Error!"},
  };
  for (const Case& c : cases) {
    // A nonzero init value selects the initialisation table; zero selects the logon table, so a
    // case can never check init code 0.
    EXPECT_EQ(c.init ? initErrorText(c.init) : logonErrorText(c.logon), c.line);
  }
  // With initialisation failing, the logon is never attempted: the recorded calls go straight from
  // initialize to done.
  directory.initCode = 0x80040108;
  auto texts = read();
  EXPECT_THAT(std::vector<std::string>(texts.begin(), texts.begin() + 5),
              ElementsAre("Entered GetGAL", "Entered MAPILocalInit", "May fail if system resources are exhausted.",
                          "MAPI ERROR", "Exiting MAPILocalInit"));
  EXPECT_THAT(directory.calls, ElementsAre("initialize", "done"));
}

TEST_F(GalReaderTest, AddressBookThatDoesNotOpen) {
  struct Case {
    std::optional<std::string> extended;
    std::vector<std::string> lines;
  };
  // Three shapes of extended error: non-empty text is logged after "Error : ", an empty string
  // gives the generic "Can't perform" line, and no text gives only "MAPI ERROR".
  const Case cases[] = {
      {"Busy: try later", {"Error : Busy: try later", "MAPI ERROR"}},
      {"", {"Error : Can't perform Session.OpenAddressBook", "MAPI ERROR"}},
      {std::nullopt, {"MAPI ERROR"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("app.log");
    directory.addressBook = DirStatus::failure(c.extended);
    auto texts = read();
    std::vector<std::string> want = {"Entered GetGAL", "Entered MAPILocalInit", "Logon Succeeded"};
    want.insert(want.end(), c.lines.begin(), c.lines.end());
    want.insert(want.end(), {"Exiting MAPILocalInit", "Warning : Unable to load MS Exchange Global Address Book."});
    EXPECT_THAT(texts, ElementsAreArray(want));
  }
  // Each of the three failed opens shows the notice, so they add up to three.
  EXPECT_EQ(notifier.notices.size(), 3u);
}

TEST_F(GalReaderTest, EveryContainerOfThatNameIsReadAndNoOther) {
  // Only containers 0, 4 and 5 have their contents read: the name matches regardless of case, but
  // the other-named one, the one under cn=_ABViews_ and the one with no distinguished name are
  // skipped after being opened.
  directory.containers = {
      container("Global Address List", "ou=Global Address List,dc=a", {"b@x.y", "a@x.y"}),
      container("Globale Adressliste", "ou=Globale Adressliste,dc=a", {"de@x.y"}),
      container("Global Address List", "cn=_ABViews_,ou=x,dc=a", {"views@x.y"}),
      container("Global Address List", "", {"nodn@x.y"}),
      container("GLOBAL ADDRESS LIST", "cn=Global Address List,dc=b", {"c@x.y", "A@X.Y"}),
      container("Global Address List", "ou=Global Address List,dc=c"),
  };
  EXPECT_THAT(read(), ElementsAreArray(readyThen({"Exiting GetGAL"})));
  EXPECT_THAT(list.entries(), ElementsAre("a@x.y", "b@x.y", "c@x.y"));
  // Every container is opened, since its name is only known after opening; contents is called only
  // for the matching ones.
  EXPECT_THAT(directory.calls,
              ElementsAre("initialize", "logon 98", "openAddressBook", "openRoot", "hierarchy", "openContainer 0",
                          "contents 0", "openContainer 1", "openContainer 2", "openContainer 3", "openContainer 4",
                          "contents 4", "openContainer 5", "contents 5", "done"));
}

TEST_F(GalReaderTest, ContentsThatCannotBeReadAreLoggedAndSkipped) {
  directory.containers = {
      container("Global Address List", "ou=two", {"two@x.y"}),
      container("Global Address List", "ou=three", {"three@x.y"}),
      container("Global Address List", "ou=four", {"four@x.y"}),
  };
  // An empty extended text logs the generic GetContentsTable line, while no text logs nothing;
  // either way the walk moves on to the next container.
  directory.containers[0].read = DirStatus::failure("");
  directory.containers[1].read = DirStatus::failure(std::nullopt);
  EXPECT_THAT(read(), ElementsAreArray(readyThen({"Error : Can't perform GetContentsTable", "Exiting GetGAL"})));
  EXPECT_THAT(list.entries(), ElementsAre("four@x.y"));
}

TEST_F(GalReaderTest, AContainerThatCannotBeOpenedFailsTheRead) {
  // Whatever its name: the walk cannot know whether it was the list.
  directory.containers = {
      container("Global Address List", "ou=one", {"one@x.y"}),
      container("Sales", "ou=sales"),
      container("Global Address List", "ou=three", {"three@x.y"}),
  };
  // The open failure throws out of GetGAL, logs its extended text, and stops the walk, so
  // container 2 is never read.
  directory.containers[1].open = DirStatus::failure("No such object");
  ExportLog log(true);
  GalReader gal(directory, notifier, log, list);
  EXPECT_THROW(gal.GetGAL(), std::runtime_error);
  EXPECT_THAT(logTexts(), ElementsAreArray(readyThen({"Error : No such object"})));
  EXPECT_THAT(directory.calls, ::testing::Not(::testing::Contains("contents 2")));
}

// Root and hierarchy failures are logged and GetGAL still ends normally with "Exiting GetGAL"; a
// root failure without text logs "MAPI Error", in mixed case unlike the address book's line.
TEST_F(GalReaderTest, RootAndHierarchyFailures) {
  struct Case {
    bool root;
    std::optional<std::string> extended;
    std::string line;
  };
  const Case cases[] = {
      {true, "denied", "Error : denied"},
      {true, "", "Error : Can't perform lppAdrBook.OpenEntry"},
      {true, std::nullopt, "MAPI Error"},
      {false, "", "Error : Can't perform GetHierarchyTable"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("app.log");
    directory.root = c.root ? DirStatus::failure(c.extended) : DirStatus::success();
    directory.table = c.root ? DirStatus::success() : DirStatus::failure(c.extended);
    // The first six shared lines stop before "Opened Address Book.", which appears only when the
    // root opened and the hierarchy failed.
    std::vector<std::string> want(kReadyStart.begin(), kReadyStart.begin() + 6);
    if (!c.root) want.push_back("Opened Address Book.");
    want.push_back(c.line);
    want.push_back("Exiting GetGAL");
    EXPECT_THAT(read(), ElementsAreArray(want));
  }
  EXPECT_THAT(list.entries(), IsEmpty());
}

}  // namespace
}  // namespace contaxa
