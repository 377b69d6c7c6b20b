/*
 * Tests ReclassCore over a shelf fixture that holds a message table and a directory. Each fixture
 * test opens a DropShelfCore over five Junk records with files Jm0 to Jm4 and a chooser hook that
 * returns a fixed text. The tests check rows, row texts, menu states, lookups by index,
 * journalling, and what Close leaves on disk when it commits and when it undoes.
 */
#include "qv_retrain/ReclassCore.h"

#include <gtest/gtest.h>

#include "qv_retrain/testing/ShelfFixture.h"

namespace qv_retrain {
namespace {

class ReclassCoreTest : public testing::ShelfFixture {
 protected:
  // five Junk messages waiting in the drop folder
  std::unique_ptr<DropShelfCore> openWithFive(std::string chooser = "L <l@x>") {
    std::vector<common::MailRecordData> recs;
    for (int i = 0; i < 5; ++i) {
      common::MailRecordData d;
      d.MsgType = "J";
      // Each file name is "J" plus the record's hash, matching the message's type and hash.
      d.MD5Hash = "m" + std::to_string(i);
      d.FromAddr = "\"S" + std::to_string(i) + "\" <s@x>";
      // Message 2 has no date, so its row shows "Unknown".
      d.DateStr = i == 2 ? "" : "2004.05.1" + std::to_string(i) + " at 01:00:00 PM";
      recs.push_back(d);
      dir.write("MsgStore/New/Jm" + std::to_string(i) + ".eml", "x");
    }
    table(recs);
    DropShelfHooks h;
    h.SelectListAddress = [chooser](const std::string&) { return chooser; };
    auto core = std::make_unique<DropShelfCore>(h);
    EXPECT_EQ(core->Open(), DropShelfCore::OpenResult::Ok);
    return core;
  }
};

TEST_F(ReclassCoreTest, FillRowsAndTexts) {
  auto core = openWithFive();
  ReclassCore rc(*core);
  rc.Fill(1);
  ASSERT_EQ(rc.Rows.size(), 5u);
  // Row 2's sender has lost its quotes, its subject is empty and its last text is its row index.
  EXPECT_EQ(rc.RowTexts(*rc.Rows[2]), (std::vector<std::string>{"S2 <s@x>", "Unknown", "", "2"}));
  rc.Fill(0);
  EXPECT_TRUE(rc.Rows.empty());
  EXPECT_EQ(rc.UpdateMenus(), MenuState{});
}

TEST_F(ReclassCoreTest, MenusByBucket) {
  auto core = openWithFive();
  ReclassCore rc(*core);
  rc.Fill(1);
  EXPECT_EQ(rc.UpdateMenus(), (MenuState{true, true, false, true, true}));
  rc.BucketCode = "H";
  EXPECT_EQ(rc.UpdateMenus(), (MenuState{true, false, true, true, true}));
  rc.BucketCode = "B";
  EXPECT_EQ(rc.UpdateMenus(), (MenuState{false, false, false, false, true}));
}

TEST_F(ReclassCoreTest, RemoveThreeOfFiveJournalsThree) {
  auto core = openWithFive();
  ReclassCore rc(*core);
  rc.Fill(1);
  // Removing rows 0, 2 and 4 leaves RowIndex 1 and 3 at positions 0 and 1, which the FindByIndex
  // checks below rely on.
  for (int idx : {0, 2, 4}) EXPECT_TRUE(rc.RemoveRecord(idx));
  EXPECT_EQ(rc.Rows.size(), 2u);
  EXPECT_EQ(core->NewList.size(), 2u);
  EXPECT_EQ(core->IdSet.count("m2"), 0u);
  ASSERT_EQ(core->Journal.size(), 3u);
  for (const auto& c : core->Journal) EXPECT_EQ(c.Kind, 3);
  EXPECT_EQ(dir.names("MsgStore/New").size(), 5u);  // files stay until a committing close
  // FindByIndex over the gaps
  EXPECT_EQ(rc.FindByIndex(1), 0);
  EXPECT_EQ(rc.FindByIndex(3), 1);
  EXPECT_EQ(rc.FindByIndex(2), -1);
  EXPECT_EQ(rc.FindByIndex(99), -1);
  // TrainLater followed by Close commits: the three removed files are deleted and the table keeps
  // two records.
  core->TrainLater();
  core->Close(100, 100, false);
  EXPECT_EQ(dir.names("MsgStore/New"), (std::vector<std::string>{"Jm1.eml", "Jm3.eml"}));
  EXPECT_EQ(readTable().size(), 2u);
}

TEST_F(ReclassCoreTest, MoveToListsAsksForTheAddress) {
  auto core = openWithFive();
  ReclassCore rc(*core);
  rc.Fill(1);
  // Moving row index 1 to bucket 2 renames Jm1 to Bm1. The chooser's "L <l@x>" reduces to the
  // address l@x.
  ASSERT_TRUE(rc.MoveRecord(2, 1));
  EXPECT_TRUE(dir.exists("MsgStore/New/Bm1.eml"));
  EXPECT_EQ(core->NewList[1]->MsgType, "B");
  EXPECT_EQ(core->NewList[1]->ListAddr, "l@x");
  // No row has index 42, so nothing is renamed or journalled.
  EXPECT_FALSE(rc.MoveRecord(0, 42));
  core->Close(100, 100, false);  // Cancel gives the old name back
  EXPECT_TRUE(dir.exists("MsgStore/New/Jm1.eml"));
  EXPECT_FALSE(dir.exists("MsgStore/New/Bm1.eml"));
}

// The address chosen for a message moved to Mailing Lists loses its
// control characters, like one chosen for a drop.
TEST_F(ReclassCoreTest, MovedListAddressLosesControlCharacters) {
  // The chooser's text carries CR, LF and a control byte inside the address; only the address
  // characters survive.
  auto core = openWithFive("L <l@x\r\n.org\x01>\r\n");
  ReclassCore rc(*core);
  rc.Fill(1);
  ASSERT_TRUE(rc.MoveRecord(2, 1));
  EXPECT_EQ(core->NewList[1]->ListAddr, "l@x.org");
  core->Close(100, 100, false);
}

TEST(ReclassCompare, WithoutCase) {
  // Case is ignored, so "abc" sorts before "ABD" and "Abc" equals "aBC".
  EXPECT_EQ(ReclassCore::CompareTexts("abc", "ABD"), -1);
  EXPECT_EQ(ReclassCore::CompareTexts("Abc", "aBC"), 0);
  EXPECT_EQ(ReclassCore::CompareTexts("b", "A"), 1);
}

}  // namespace
}  // namespace qv_retrain
