/*
 * Drives CreateEmailList through fake sources inside a temporary log folder, checking the returned
 * count, the exact bytes of the file and the log trace. The fixture's run builds a fresh Sources
 * from its four fakes on each call, with a pause callback that only records the milliseconds it
 * was asked for. A test sets fake fields, calls run, then inspects the fakes' calls, notices and
 * pauses. Tests that call run more than once reuse the same fakes and folder, so the file and
 * "app.log" carry over between runs unless a test removes them.
 */
#include "contaxa/CreateEmailList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "contaxa/testing/FakeSources.h"
#include "contaxa/testing/InLogFolder.h"

namespace contaxa {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeContacts;
using testing::FakeDirectory;
using testing::FakeNotifier;
using testing::FakeStore;

class CreateEmailListTest : public testing::InLogFolder {
 protected:
  // Log flag 1 by default, so the trace is written unless a test passes a flag whose low byte is
  // zero.
  int32_t run(const std::string& file = "addr.book", int32_t flag = 1) {
    Sources s{store, contacts, directory, notifier, [this](int ms) { pauses.push_back(ms); }};
    return CreateEmailList(file, flag, s);
  }
  FakeStore store;
  FakeContacts contacts;
  FakeDirectory directory;
  FakeNotifier notifier;
  std::vector<int> pauses;
};

TEST_F(CreateEmailListTest, NoSourcesGiveAnEmptyFileAndTheWholeTrace) {
  // With the store inactive and the contacts start throwing, the export still gives 0 and an empty
  // file. No settings file exists, so Exchange reads as "no" and the directory fake gets no calls.
  store.isActive = false;
  contacts.failStart = true;
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(dir_.exists("addr.book"));
  EXPECT_EQ(dir_.read("addr.book"), "");
  EXPECT_THAT(logTexts(), ElementsAre("Entered CreateEmailList", "Current Dir : " + dir_.str(),
                                      "Entered LoadWABContacts", "Warning : Error Opening Windows Address Book",
                                      "Loaded WAB Contacts", "Entered LoadOutlookContacts",
                                      "Warning : Error Starting the Outlook Object", "Loaded Outlook Contacts",
                                      "Reset Current Dir", "Created addr.book", "Closed addr.book",
                                      "Exiting CreateEmailList"));
  EXPECT_THAT(directory.calls, IsEmpty());
}

TEST_F(CreateEmailListTest, BothLocalSourcesTraceTheirWalks) {
  store.contacts = {{"a@b.c"}};
  contacts.items = {{"d@e.f"}};
  EXPECT_EQ(run("other.name"), 2);
  EXPECT_EQ(dir_.read("other.name"), "a@b.c,d@e.f\r\n");
  EXPECT_THAT(logTexts(), ElementsAre("Entered CreateEmailList", "Current Dir : " + dir_.str(),
                                      "Entered LoadWABContacts", "Exiting LoadWABContacts", "Loaded WAB Contacts",
                                      "Entered LoadOutlookContacts", "Initialized Redemption object",
                                      "Exiting LoadOutlookContacts", "Loaded Outlook Contacts", "Reset Current Dir",
                                      "Created addr.book", "Closed addr.book", "Exiting CreateEmailList"));
  // A single count call means a single walk; a failing first walk shows two.
  EXPECT_THAT(contacts.calls, ElementsAre("initThread", "start", "createSafeItem", "count"));
}

// The list treats addresses differing only in case as one, and the store runs first, so its
// spelling is the one kept.
TEST_F(CreateEmailListTest, SpellingMetFirstStays) {
  store.contacts = {{"Bob@X.com"}};
  contacts.items = {{"bob@x.com"}};
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(dir_.read("addr.book"), "Bob@X.com\r\n");
}

TEST_F(CreateEmailListTest, FileLines) {
  struct Case {
    std::vector<std::vector<std::string>> contacts;
    int32_t result;
    std::string file;
  };
  const Case cases[] = {
      {{{""}, {"b@c.d"}, {"a@b.c"}}, 3, ",a@b.c,b@c.d\r\n"},
      {{{""}}, 1, "\"\"\r\n"},
      {{{""}, {""}}, 1, "\"\"\r\n"},
      {{{"a b@c.d"}}, 1, "\"a b@c.d\"\r\n"},
      {{{"x@y.z", "X@Y.Z", "w@y.z"}}, 2, "w@y.z,x@y.z\r\n"},
  };
  for (const Case& c : cases) {
    store.contacts = c.contacts;
    // A longer old file before each case proves that the new content replaces it entirely rather
    // than overwriting its start.
    dir_.write("addr.book", "an older, longer list that must go entirely\r\n");
    EXPECT_EQ(run("addr.book", 0), c.result);
    EXPECT_EQ(dir_.read("addr.book"), c.file);
  }
}

TEST_F(CreateEmailListTest, OnlyTheLowByteOfTheLogFlagCounts) {
  store.contacts = {{"a@b.c"}};
  // 0x100 has a zero low byte, so no "app.log" is made; 0x101 makes one.
  EXPECT_EQ(run("addr.book", 0x100), 1);
  EXPECT_FALSE(dir_.exists("app.log"));
  EXPECT_EQ(run("addr.book", 0x101), 1);
  EXPECT_TRUE(dir_.exists("app.log"));
}

TEST_F(CreateEmailListTest, DirectoryOnlyForExchangeExactlyYes) {
  // "Yes" with a capital does not match, so the directory fake is never called.
  dir_.write("Quelvane.cfg", "[Advanced]\nExchange=Yes\n");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(directory.calls, IsEmpty());

  dir_.write("Quelvane.cfg", "[Advanced]\nExchange=yes\n");
  directory.containers = {{{"Global Address List", "ou=Global Address List", ""}, {"z@gal.x", "Y@gal.x"}}};
  store.contacts = {{"y@GAL.x"}};
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(dir_.read("addr.book"), "y@GAL.x,z@gal.x\r\n");
  // The single recorded pause of 100 shows the pause runs once, after a directory read that did
  // not throw.
  EXPECT_THAT(pauses, ElementsAre(100));
  EXPECT_EQ(directory.calls.back(), "done");
  auto texts = logTexts();
  ASSERT_GE(texts.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(texts.end() - 6, texts.end()),
              ElementsAre("Exiting GetGAL", "Loaded Exchange Contacts", "Reset Current Dir", "Created addr.book",
                          "Closed addr.book", "Exiting CreateEmailList"));
}

TEST_F(CreateEmailListTest, UnreachableDirectoryStillWritesTheLocalAddresses) {
  dir_.write("Quelvane.cfg", "[Advanced]\nExchange=yes\n");
  // A nonzero logon code leaves the reader not ready. It sends one notice and returns without
  // throwing, so the local addresses are still written.
  directory.logonCode = 1;
  store.contacts = {{"a@b.c"}};
  contacts.items = {{"d@e.f"}};
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(dir_.read("addr.book"), "a@b.c,d@e.f\r\n");
  EXPECT_EQ(notifier.notices.size(), 1u);
}

TEST_F(CreateEmailListTest, ADirectoryContainerThatCannotBeReadFailsTheExportAndKeepsTheFile) {
  dir_.write("Quelvane.cfg", "[Advanced]\nExchange=yes\n");
  directory.containers = {{{"Global Address List", "ou=Global Address List", ""}, {"a@gal.x"}},
                          {{"Sales", "ou=Sales", ""}, {}}};
  // The second container fails to open after the first one was read. The export gives -1, the
  // previous file is kept, and the session is still closed.
  directory.containers[1].open = DirStatus::failure("Timed out");
  store.contacts = {{"local@b.c"}};
  dir_.write("addr.book", "previous@x.y\r\n");
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(dir_.read("addr.book"), "previous@x.y\r\n");
  EXPECT_EQ(directory.calls.back(), "done");
  EXPECT_THAT(logTexts(), ::testing::Contains("Error : Timed out"));
  EXPECT_THAT(logTexts(), ::testing::Not(::testing::Contains("Created addr.book")));
}

TEST_F(CreateEmailListTest, FileInAMissingFolderFails) {
  store.contacts = {{"a@b.c"}};
  // The write fails instead of creating the missing folders.
  EXPECT_EQ(run("no/such/folder/addr.book"), -1);
  EXPECT_FALSE(dir_.exists("no"));
}

TEST_F(CreateEmailListTest, NeverChangesTheCurrentFolderAndWritesWhereTheCallerWas) {
  // A source that moves the process elsewhere cannot move the file: the name
  // was made absolute at entry.
  dir_.mkdir("elsewhere");
  store.contacts = {{"a@b.c"}};
  // The store moves the process during open, yet the file lands in the folder that was current at
  // entry, because the name was made absolute before any source ran.
  store.onOpen = [this] { fs::current_path(dir_.file("elsewhere")); };
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(dir_.read("addr.book"), "a@b.c\r\n");
  EXPECT_FALSE(dir_.exists("elsewhere/addr.book"));
  // The folder is restored by hand before the second half checks that the export itself never
  // changes it.
  fs::current_path(dir_.path());

  store.onOpen = [this] { EXPECT_EQ(fs::current_path(), dir_.path()); };
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(fs::current_path(), dir_.path());
}

TEST_F(CreateEmailListTest, AddressBookFailures) {
  store.contacts = {{"a@b.c"}, {"b@c.d"}, {"c@d.e"}};
  contacts.items = {{"z@z.z"}};

  // A throw from create is not caught by the loader, so the whole export fails.
  store.failCreate = true;
  EXPECT_EQ(run(), -1);
  store.failCreate = false;
  // Removing the log makes the next run's trace start at index 0, which the slice below depends
  // on.
  fs::remove("app.log");

  store.throwAtContact = 2;  // the walk ends, what it gathered stays
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(dir_.read("addr.book"), "a@b.c,b@c.d,z@z.z\r\n");
  auto texts = logTexts();
  EXPECT_THAT(std::vector<std::string>(texts.begin() + 2, texts.begin() + 6),
              ElementsAre("Entered LoadWABContacts", "Exception Caught : bad contact 2", "Exiting LoadWABContacts",
                          "Loaded WAB Contacts"));

  store.throwAtContact = -1;
  store.failOpen = true;
  EXPECT_EQ(run(), 1);
}

TEST_F(CreateEmailListTest, ContactsGetASecondWalkFromTheFirstItem) {
  contacts.items = {{"a@b.c"}, {"b@c.d"}, {"c@d.e"}};
  // The first walk fails, and the retry finds all three addresses. Since the retry succeeds, no
  // exception line is logged.
  contacts.failWalkAtItem = {{1, 2}};
  EXPECT_EQ(run(), 3);
  EXPECT_THAT(contacts.calls, ElementsAre("initThread", "start", "createSafeItem", "count", "count"));
  EXPECT_THAT(logTexts(), ::testing::Contains("Exiting LoadOutlookContacts"));
  EXPECT_THAT(logTexts(), ::testing::Not(::testing::Contains(::testing::StartsWith("Exception Caught"))));
}

TEST_F(CreateEmailListTest, ContactsFailingTwiceKeepWhatTheyGathered) {
  contacts.items = {{"a@b.c"}, {"b@c.d"}, {"c@d.e"}};
  // createSafeItem throws, so the one walk made in the catch stops at the third item and keeps the
  // first two.
  contacts.failSafeItem = true;
  contacts.failWalkAtItem = {{1, 3}};
  EXPECT_EQ(run(), 2);
  EXPECT_EQ(dir_.read("addr.book"), "a@b.c,b@c.d\r\n");
  auto texts = logTexts();
  EXPECT_THAT(std::vector<std::string>(texts.begin() + 5, texts.begin() + 9),
              ElementsAre("Entered LoadOutlookContacts", "Exception Caught : item 3 failed",
                          "Exiting LoadOutlookContacts", "Loaded Outlook Contacts"));
}

TEST_F(CreateEmailListTest, ALogThatCannotBeWrittenFailsTheExport) {
  // Every write to /dev/full fails. With logging on the export gives -1, while the same setup with
  // logging off succeeds.
  fs::create_symlink("/dev/full", dir_.file("app.log"));
  EXPECT_EQ(run("addr.book", 1), -1);
  EXPECT_EQ(run("addr.book", 0), 0);
}

}  // namespace
}  // namespace contaxa
