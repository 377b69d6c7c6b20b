/*
 * Tests DirUtil's store patterns, its newest-first ordering and cutting, its handling of a folder
 * that cannot be listed, and MsgStore::trimDirList built on it. The tests use real files in a
 * temporary folder with hand-set times. putAged gives higher indices newer times, so the files
 * expected to survive are always the highest-numbered ones.
 */
#include "email/msgmgr/qv/DirUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/testing/TempDir.h"
#include "email/msgmgr/qv/MsgStore.h"
#include "platform/Files.h"

namespace email::msgmgr::qv {
namespace {

using common::testing::TempDir;

constexpr int64_t kBase = 1'100'000'000'000;  // a time in 2004, in ms
constexpr int64_t kDay = 86'400'000;

// Files "MsgStore/<prefix><i>.eml", the i-th one i minutes newer than the first.
void putAged(const TempDir& dir, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    std::string name = "MsgStore/" + prefix + std::to_string(i) + ".eml";
    dir.write(name, "x");
    // Times one minute apart are all distinct, so the index alone fixes the order byAge gives.
    platform::setLastModifiedMs(dir.file(name), kBase + int64_t(i) * 60'000);
  }
}

std::set<std::string> names(const TempDir& dir, const std::string& folder = "MsgStore") {
  std::set<std::string> out;
  // A folder that cannot be listed counts as empty here instead of failing the test.
  for (auto& n : platform::listDirectory(dir.file(folder)).value_or(std::vector<std::string>{})) out.insert(n);
  return out;
}

TEST(DirUtil, StorePatternsMatchLetterThenAnythingThenEml) {
  struct Case {
    const char* name;
    bool good;
    bool junk;
  };
  // "Hxeml" passes because no dot is required, "HELLO.EML" fails because the end is matched with
  // case, and "H1.eml.tmp123" fails because the name must end in eml.
  const Case cases[] = {
      {"H123.eml", true, false}, {"J123.eml", false, true}, {"Hxeml", true, false}, {"Heml", true, false},
      {"HELLO.EML", false, false}, {"h1.eml", false, false}, {"New", false, false}, {"B1.eml", false, false},
      {"H1.eml.tmp123", false, false}, {"J", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirUtil::goodStoreFile(c.name), c.good) << c.name;
    EXPECT_EQ(DirUtil::junkStoreFile(c.name), c.junk) << c.name;
  }
}

TEST(DirUtil, KeepsTheNewestFilesOfTheLimit) {
  struct Case {
    int files;
    int max;
    int left;
  };
  // The files left are the count capped at the limit rounded up: max 15 gives 13.5, so 14 stay;
  // max 10 gives 9; max 1 gives 0.9, so one stays; max 0 leaves none.
  const Case cases[] = {{14, 15, 14}, {15, 15, 14}, {20, 15, 14}, {10, 10, 9}, {3, 0, 0}, {1, 1, 1}, {2, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files, maximum " + std::to_string(c.max));
    TempDir dir;
    putAged(dir, "H", c.files);
    DirUtil d(dir.file("MsgStore"), DirUtil::goodStoreFile);
    ASSERT_EQ(d.count(), c.files);
    d.trimToNewest(c.max);
    auto left = names(dir);
    ASSERT_EQ(int(left.size()), c.left);
    // The ones left are the newest.
    for (int i = c.files - c.left; i < c.files; ++i) EXPECT_TRUE(left.count("H" + std::to_string(i) + ".eml"));
  }
}

TEST(DirUtil, OrdersByTheWholeTimeDifference) {
  TempDir dir;
  // Thirty days is more than 2^31 ms: a comparison cut to 32 bits gets it wrong.
  dir.write("MsgStore/Hold.eml", "x");
  dir.write("MsgStore/Hnew.eml", "x");
  platform::setLastModifiedMs(dir.file("MsgStore/Hnew.eml"), kBase + 30 * kDay);
  platform::setLastModifiedMs(dir.file("MsgStore/Hold.eml"), kBase);
  DirUtil d(dir.file("MsgStore"), DirUtil::goodStoreFile);
  // With max 1 the limit is 0.9, so only the first file in newest-first order stays.
  d.trimToNewest(1);
  EXPECT_EQ(names(dir), std::set<std::string>{"Hnew.eml"});
}

TEST(DirUtil, EqualTimesAtTheCutDeleteTheLaterListed) {
  TempDir dir;
  for (const char* n : {"Hc.eml", "Ha.eml", "HB.eml"}) dir.write(std::string("MsgStore/") + n, "x");
  platform::setLastModifiedMs(dir.file("MsgStore/Ha.eml"), kBase + kDay);
  platform::setLastModifiedMs(dir.file("MsgStore/HB.eml"), kBase);
  platform::setLastModifiedMs(dir.file("MsgStore/Hc.eml"), kBase);
  DirUtil d(dir.file("MsgStore"), DirUtil::goodStoreFile);
  // With case counted, 'B' would sort before 'a'; ignoring case gives Ha, HB, Hc, although Hc was
  // written first.
  ASSERT_EQ(d.names(), (std::vector<std::string>{"Ha.eml", "HB.eml", "Hc.eml"}));  // by name without case
  auto aged = d.byAge();
  // HB and Hc share a time, and the stable sort keeps their listing order, so Hc sits at the cut.
  EXPECT_EQ(aged[1].name, "HB.eml");
  EXPECT_EQ(aged[2].name, "Hc.eml");
  d.trimToNewest(2);  // limit 1.8: two stay
  EXPECT_EQ(names(dir), (std::set<std::string>{"Ha.eml", "HB.eml"}));
}

TEST(DirUtil, MaximumZeroDeletesEveryMatchingFileAndNothingElse) {
  TempDir dir;
  for (const char* n : {"Hfoo.eml", "Hxeml", "HELLO.EML", "J1.eml", "New/H2.eml"})
    dir.write(std::string("MsgStore/") + n, "x");
  // The expected result keeps this matching directory, the other-pattern files, and the subfolder
  // New with its matching file.
  std::filesystem::create_directories(dir.path() / "MsgStore" / "Hdir.eml");
  DirUtil d(dir.file("MsgStore"), DirUtil::goodStoreFile);
  d.trimToNewest(0);
  EXPECT_EQ(names(dir), (std::set<std::string>{"HELLO.EML", "J1.eml", "New", "Hdir.eml"}));
  EXPECT_EQ(names(dir, "MsgStore/New"), std::set<std::string>{"H2.eml"});
}

TEST(DirUtil, AFolderThatCannotBeListedCountsMinusOne) {
  TempDir dir;
  DirUtil d(dir.file("missing"), DirUtil::goodStoreFile);
  EXPECT_EQ(d.count(), -1);
  d.trimToNewest(0);  // nothing to do, nothing fails
  dir.write("missing/H1.eml", "x");
  d.refresh();
  EXPECT_EQ(d.count(), 1);
  std::filesystem::remove_all(dir.path() / "missing");
  d.refresh();
  EXPECT_EQ(d.count(), 1);  // the earlier listing stays
}

TEST(TrimDirList, CutsEachLetterBackToNinetyPercent) {
  TempDir dir;
  // The limit for 1500 is 1350, so of 1351 H files only the oldest, H0, goes; the five J files are
  // under the limit and all stay.
  putAged(dir, "H", 1351);
  putAged(dir, "J", 5);
  MsgStore store(nullptr, dir.str());
  store.setMaxMsgs(1500);
  store.trimDirList();
  auto left = names(dir);
  EXPECT_EQ(left.size(), 1350u + 5u);
  EXPECT_FALSE(left.count("H0.eml"));
  EXPECT_TRUE(left.count("H1.eml"));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(left.count("J" + std::to_string(i) + ".eml"));

  store.trimDirList();  // at the limit: nothing more goes
  EXPECT_EQ(names(dir).size(), 1355u);
}

TEST(TrimDirList, DoesNothingBeforeTheMaximumIsSet) {
  TempDir dir;
  putAged(dir, "H", 3);
  MsgStore store(nullptr, dir.str());
  store.trimDirList();
  EXPECT_EQ(names(dir).size(), 3u);
}

}  // namespace
}  // namespace email::msgmgr::qv
