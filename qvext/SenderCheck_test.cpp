/*
 * Tests the sender check against a temporary filter.cfg and a private address book, and checks the
 * verdict text, the trace lines and the order in which the rules win. FilterListsTest sets file
 * modification times directly to exercise when FilterLists reads the file again. It counts
 * FilterLists::reads() to tell a cached answer from a fresh read. The expected strings must match
 * checkSender's prefixes and suffixes exactly, including "Mailing.List" and "Block.Addr".
 */
#include "qvext/SenderCheck.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/CommaText.h"
#include "common/testing/TempDir.h"
#include "platform/Files.h"
#include "qvext/AddressBook.h"
#include "qvext/testing/TraceCapture.h"

namespace {

using ::testing::ElementsAre;
using qvext::EmailMsg;

// Each test gets its own temp directory, its own AddressBook and a fresh FilterLists through env_,
// so no state leaks between tests or into the library-wide book.
class SenderCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.filterFile = dir_.file("filter.cfg");
    env_.book = &book_;
  }
  // Every write replaces the whole file, with the section header and CRLF line ends.
  void filters(const std::string& lines) { dir_.write("filter.cfg", "[Filter]\r\n" + lines); }
  // The return value is ignored; when no rule fires, verdict() gives "no errors found". The
  // message count 7 shows up in the trace lines.
  std::string verdictOf(const std::string& raw) {
    EmailMsg m(1, raw);
    checkSender(m, 7, env_);
    return m.verdict();
  }

  common::testing::TempDir dir_;
  qvext::AddressBook book_;
  qvext::SenderCheckEnv env_;
};

TEST_F(SenderCheckTest, ListsInOrder) {
  struct Case {
    const char* lists;
    const char* raw;
    const char* verdict;
  };
  // Each case rewrites filter.cfg, so it also relies on the change being noticed. The lower-case
  // "spam.words" case expects key lookup to ignore case. The ",," case gives only empty entries,
  // which match nothing.
  const Case cases[] = {
      {"Spam.Words=ell\r\n", "Subject: Hello\r\n\r\n", "ERROR: ell found in Spam.Words"},
      {"Safe.Addresses=bob@x.com\r\nBlock.Addresses=bob@x.com\r\n", "From: bob@x.com\r\n\r\n",
       "GOOD: bob@x.com found in Safe.Addresses"},
      {"Mailing.Lists=list@x.org\r\n", "From: a@b.c\r\nTo: me@here\r\nCc: list@x.org\r\n\r\n",
       "GOOD: list@x.org found in Mailing.List"},
      {"Safe.Addresses=Bob@Example.COM\r\n", "From: bob@example.com\r\n\r\n",
       "GOOD: Bob@Example.COM found in Safe.Addresses"},
      {"Safe.Domains=example.com\r\n", "From: x@EXAMPLE.com\r\n\r\n", "GOOD: example.com found in Safe.Domains"},
      {"Block.Addresses=spam@y.z\r\n", "From: Spam@Y.Z\r\n\r\n", "ERROR: spam@y.z found in Block.Addr"},
      {"Block.Domains=y.z\r\nSpam.Words=hello\r\n", "From: a@y.z\r\nSubject: hello\r\n\r\n",
       "ERROR: y.z found in Block.Domains"},
      {"From.Words=\"cheap pills\",viagra\r\n", "From: Viagra Sales <s@t.u>\r\n\r\n",
       "ERROR: viagra found in From.Words"},
      {"Spam.Words=,,\r\n", "Subject: anything\r\n\r\n", "no errors found"},
      {"spam.words=sale\r\n", "Subject: big SALE\r\n\r\n", "ERROR: sale found in Spam.Words"},
  };
  // Streaming c.lists names the failing case in the output.
  for (const Case& c : cases) {
    filters(c.lists);
    EXPECT_EQ(verdictOf(c.raw), c.verdict) << c.lists;
  }
}

// The address book decides before the lists, so the Block.Addresses entry never fires and no
// "~~~~~" recipients line is traced.
TEST_F(SenderCheckTest, AddressBookComesBeforeTheLists) {
  filters("Block.Addresses=friend@home.org\r\n");
  book_.publish({"friend@home.org"});
  qvext::testing::TraceCapture cap;
  EXPECT_EQ(verdictOf("From: A Friend <friend@home.org>\r\n\r\n"), "GOOD: friend@home.org found in address book");
  // The size line appears because publish() leaves the book fresh for takeFresh().
  EXPECT_THAT(cap.lines(), ElementsAre("   addrbook.size = 1", "7 GOOD: friend@home.org found in address book"));
}

TEST_F(SenderCheckTest, EmptyAddressBookEntryMatchesNothing) {
  // The leading comma yields an empty entry, which findInUpper skips instead of matching
  // everything.
  book_.publish(common::splitList(",a@b.c"));
  EXPECT_EQ(verdictOf("From: x@y.z\r\n\r\n"), "no errors found");
}

TEST_F(SenderCheckTest, NothingFoundWritesOnlyTheRecipientsLine) {
  qvext::testing::TraceCapture cap;
  EmailMsg m(1, "From: a@b.c\r\nTo: Bob Smith <b@x.y>\r\n\r\n");
  EXPECT_FALSE(checkSender(m, 3, env_));  // no filter.cfg at all
  EXPECT_EQ(m.verdict(), "no errors found");
  // Only the recipients trace is expected, quoted as recipients() returns it; a missing file gives
  // empty lists and no verdict line.
  EXPECT_THAT(cap.lines(), ElementsAre("~~~~~  \"Bob Smith <b@x.y>\""));
}

// The second write changes the file's size, so its stamp changes and the new word is seen.
TEST_F(SenderCheckTest, ListsAreReadForEveryMessage) {
  filters("Spam.Words=first\r\n");
  EXPECT_EQ(verdictOf("Subject: second\r\n\r\n"), "no errors found");
  filters("Spam.Words=first,second\r\n");
  EXPECT_EQ(verdictOf("Subject: second\r\n\r\n"), "ERROR: second found in Spam.Words");
}

TEST(MakerDomain, TheLibraryUsesTheSharedValue) {
  // One definition for the engine and the library.
  EXPECT_EQ(&qvext::kMakerDomain, &common::kMakerDomain);
  EXPECT_EQ(qvext::SenderCheckEnv().makerDomain, common::kMakerDomain);
}

TEST_F(SenderCheckTest, MakerDomainRuleOnlyWithADomain) {
  // This case relies on the default maker domain not matching anything.com.
  EXPECT_EQ(verdictOf("From: someone@anything.com\r\n\r\n"), "no errors found");
  env_.makerDomain = "maker.example";
  // The match ignores case, but the verdict quotes From exactly as written.
  EXPECT_EQ(verdictOf("From: Staff <staff@Maker.Example>\r\n\r\n"),
            "GOOD: Staff <staff@Maker.Example> Oh boy!  A message from home!!!");
}

TEST_F(SenderCheckTest, AFolderInPlaceOfTheFileGivesEmptyLists) {
  std::filesystem::create_directories(env_.filterFile);  // a folder where the file should be
  EmailMsg m(1, "From: a@b.c\r\n\r\n");
  // fileExists is false for a folder, so current() gives empty lists instead of throwing.
  EXPECT_FALSE(platform::fileExists(env_.filterFile));
  // A folder is no file: treated as missing, the lists are empty.
  EXPECT_FALSE(checkSender(m, 1, env_));
}

TEST(FindInList, SubstringOfUpperCaseText) {
  std::vector<std::string> list = {"", "zzz", "ell"};
  // Index 0 is empty and skipped, "zzz" misses, and "ELL" occurs in "HELLO", so the result is 2.
  EXPECT_EQ(qvext::findInList(list, "HELLO"), 2);
  EXPECT_EQ(qvext::findInList(list, "NOPE"), -1);
  EXPECT_EQ(qvext::findInList({}, "X"), -1);
}

}  // namespace

// The filter lists are read again only when the file's stamp changes; a file
// changed so recently that a second change could leave its stamp as it was is
// read at every message.
class FilterListsTest : public SenderCheckTest {
 protected:
  static constexpr int64_t kSecond = 1'000'000'000;
  // write rewrites the file in place (same inode) and sets its modification
  // time (ns since 1970).
  void write(const std::string& lists, int64_t modifiedNs) {
    {
      std::ofstream f(env_.filterFile, std::ios::binary | std::ios::trunc);
      f << "[Filter]\r\n" << lists;
    }
    ASSERT_TRUE(platform::setModifiedNs(env_.filterFile, modifiedNs));
  }
  std::string blocked() { return verdictOf("From: a@x.com\r\n\r\n"); }
  int64_t reads() const { return env_.lists->reads(); }
  // Returns a time one hour before the file's stamp, on a whole second. For example, 5,000,123 ms
  // becomes 5000 s, minus 3600 gives 1400 s, which is 1,400,000,000,000 ns.
  int64_t longAgo() const { return (platform::lastModifiedMs(env_.filterFile) / 1000 - 3600) * kSecond; }
};

TEST_F(FilterListsTest, ReadOncePerChangeOfTheFile) {
  filters("Block.Addresses=a@x.com\r\n");
  const int64_t old = longAgo();
  write("Block.Addresses=a@x.com\r\n", old);
  // The stamp is an hour old, well past the two-second settle window, so taken() marks the lists
  // as known and the five calls cause one read.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(blocked(), "ERROR: a@x.com found in Block.Addr");
  EXPECT_EQ(reads(), 1);

  // Same size, same inode, the same second: only the nanoseconds differ.
  write("Block.Domains=a@x.com\r\n..", old + 1);
  EXPECT_EQ(blocked(), "ERROR: a@x.com found in Block.Domains");
  EXPECT_EQ(blocked(), "ERROR: a@x.com found in Block.Domains");
  EXPECT_EQ(reads(), 2);

  // Gone, then back.
  ASSERT_TRUE(platform::deleteFile(env_.filterFile));
  EXPECT_EQ(blocked(), "no errors found");
  EXPECT_EQ(blocked(), "no errors found");
  // A deleted file has no stamp; the empty lists are taken, and the second call sees the same
  // missing stamp and does not read again.
  EXPECT_EQ(reads(), 3);
  write("Safe.Addresses=a@x.com\r\n", old);
  EXPECT_EQ(blocked(), "GOOD: a@x.com found in Safe.Addresses");
  EXPECT_EQ(reads(), 4);
}

TEST_F(FilterListsTest, ChangeThatKeepsTheStampIsSeenWhileTheFileIsNew) {
  filters("Block.Addresses=a@x.com\r\n");
  // Takes the file's own modification second, so the stamp is too recent for taken() to mark it
  // known.
  const int64_t now = (platform::lastModifiedMs(env_.filterFile) / 1000) * kSecond;
  write("Block.Addresses=a@x.com\r\n", now);
  const std::optional<platform::FileStamp> before = platform::fileStamp(env_.filterFile);
  EXPECT_EQ(blocked(), "ERROR: a@x.com found in Block.Addr");
  // Rewritten in place within the same clock tick: the stamp is unchanged.
  write("Spam.Words=zzzzzzzzzzzz\r\n", now);
  ASSERT_TRUE(before);
  EXPECT_EQ(platform::fileStamp(env_.filterFile), before);
  EXPECT_EQ(blocked(), "no errors found");
  EXPECT_EQ(reads(), 2);
}
