/*
 * Tests DropShelfCore against a scratch installation folder set up by ShelfFixture, which provides
 * dir, table and readTable. Each test opens a core whose hooks record chooser calls and count
 * sleeps instead of waiting. Items are filed the way the drop layer files them: HandleFileSave on
 * a scratch copy, then HandleDropComplete. Tests then check the drop folder, the journal and the
 * lists, and after Close the rewritten mailrec.dat, filter.cfg and Quelvane.cfg. Cancelled starts
 * true, so a close commits only after TrainLater or TrainNow; otherwise the journal is undone.
 */
#include "qv_retrain/DropShelfCore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <thread>

#include "common/LockFile.h"
#include "platform/Process.h"
#include "qv_retrain/ReclassCore.h"
#include "qv_retrain/testing/MsgFixture.h"
#include "qv_retrain/testing/ShelfFixture.h"

namespace qv_retrain {
namespace {

using common::MailRecordData;

// Builds one table record. Tests give either an MD5 hash, for a file in MsgStore/New, or a QV
// hash, for a file in MsgStore; the file is named by the type letter plus that hash.
MailRecordData R(const char* type, const char* md5, const char* qv = "", const char* date = "", const char* from = "") {
  MailRecordData d;
  d.MsgType = type;
  d.MD5Hash = md5;
  d.QVHash = qv;
  d.DateStr = date;
  d.FromAddr = from;
  return d;
}

class DropShelfCoreTest : public testing::ShelfFixture {
 protected:
  // Sleep only counts its calls, so a lock wait finishes at once and the count shows how many
  // one-second steps were taken; LockWaitSeconds keeps its default of 30 unless a test lowers it.
  DropShelfHooks hooks() {
    DropShelfHooks h;
    h.SelectListAddress = [this](const std::string& path) {
      chooserCalls.push_back(path);
      return chooserAnswer;
    };
    h.Sleep = [this](int) { ++sleeps; };
    return h;
  }
  // drop copies a message into the scratch folder, as the drop layer does.
  bool drop(DropShelfCore& core, int bucket, const std::string& bytes, const char* ext = ".eml") {
    // The static counter runs across all tests, so every scratch copy in the process gets a fresh
    // name.
    static int n = 0;
    std::string raw = core.ScratchDir + "/item-" + std::to_string(++n) + ext;
    platform::writeFileAtomic(raw, bytes, 0600);
    // HandleDropComplete runs even when nothing was filed, so tests can check that the scratch
    // copy is removed on both paths.
    bool filed = core.HandleFileSave(bucket, raw);
    core.HandleDropComplete(bucket, raw);
    return filed;
  }
  std::unique_ptr<DropShelfCore> open() {
    auto core = std::make_unique<DropShelfCore>(hooks());
    // EXPECT rather than ASSERT, so a failed Open still hands back the core, and error() appears
    // in the failure message.
    EXPECT_EQ(core->Open(), DropShelfCore::OpenResult::Ok) << core->error();
    return core;
  }

  std::vector<std::string> chooserCalls;
  // The chooser answers with a display name around the address; only the address in angle brackets
  // is recorded (see NewMailingListIsFiledWithItsAddress).
  std::string chooserAnswer = "List <list@l.org>";
  int sleeps = 0;
};

const std::string kBob = "From: Bob <BOB@x.org>\r\nSubject: cheap\r\nDate: Mon, 17 May 2004 20:07:09 +0000\r\n\r\nbuy\r\n";

TEST_F(DropShelfCoreTest, EmptyStartShowsThreeEmptyBuckets) {
  // On an empty start each bucket's image is its own index: 0, 1, 2.
  auto core = open();
  for (int i = 0; i < 3; ++i) {
    auto v = core->UpdateDisplay(i);
    EXPECT_EQ(v.label, "empty");
    EXPECT_EQ(v.image, i);
  }
  EXPECT_TRUE(dir.exists("MsgStore/New"));
  EXPECT_EQ(common::LockFile::ownerOf(dir.file("mailrec.lock")), platform::currentProcessId());
  // The close is cancelled, so the lock file is removed and no table is created.
  core->Close(100, 100, false);
  EXPECT_FALSE(dir.exists("mailrec.lock"));
  EXPECT_FALSE(dir.exists("mailrec.dat"));  // cancelled: nothing written
}

TEST_F(DropShelfCoreTest, CountLabelsAndPictures) {
  // Buckets 0 and 1 hold H and J records here; a filled bucket's image is its index plus 3, so
  // bucket 0 gives 3 and bucket 1 gives 4.
  dir.write("MsgStore/New/Jaaa.eml", "x");
  dir.write("MsgStore/New/Jbbb.eml", "x");
  dir.write("MsgStore/New/Hccc.eml", "x");
  table({R("J", "aaa"), R("J", "bbb"), R("H", "ccc")});
  auto core = open();
  EXPECT_EQ(core->UpdateDisplay(0).label, "1 email");
  EXPECT_EQ(core->UpdateDisplay(0).image, 3);
  EXPECT_EQ(core->UpdateDisplay(1).label, "2 emails");
  EXPECT_EQ(core->UpdateDisplay(1).image, 4);
  EXPECT_EQ(core->UpdateDisplay(2).label, "empty");
  std::string log = dir.read("app.log");
  EXPECT_NE(log.find("LogFile_started="), std::string::npos);  // the shared log writer's header
  EXPECT_NE(log.find("], Entered LoadMailFiles\r\n"), std::string::npos);
  EXPECT_NE(log.find("Exiting LoadFiles"), std::string::npos);
  EXPECT_NE(log.find("Exiting UpdateDisplay"), std::string::npos);
}

TEST_F(DropShelfCoreTest, RecordsWithoutFilesAreDroppedAndOldOnesComeFirst) {
  dir.write("MsgStore/New/Haaa.eml", "x");
  dir.write("MsgStore/J123.eml", "x");
  // gone and 999 have no file and are dropped. aaa is found in MsgStore/New and goes to NewList;
  // 123 is found in MsgStore and goes to OldList.
  table({R("H", "aaa", "", "d1"), R("H", "gone"), R("J", "", "123"), R("J", "", "999")});
  auto core = open();
  EXPECT_EQ(core->NewList.size(), 1u);
  EXPECT_EQ(core->OldList.size(), 1u);
  // With ViewOld set, UpdateDisplay counts OldList, so bucket 1 shows the old J123.
  core->ViewOld = true;
  EXPECT_EQ(core->UpdateDisplay(1).label, "1 email");
  core->TrainLater();
  core->Close(100, 100, false);
  // The committed table lists the old record before the new one, whatever their order on load.
  auto t = readTable();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].QVHash, "123");
  EXPECT_EQ(t[1].MD5Hash, "aaa");
}

TEST_F(DropShelfCoreTest, DroppedMessageIsNamedByItsDigest) {
  auto core = open();
  // A drop into bucket 1 is named J plus a 32-character hex digest of the dropped bytes; an empty
  // item is filed too, under H for bucket 0.
  EXPECT_TRUE(drop(*core, 1, "abc"));
  EXPECT_TRUE(dir.exists("MsgStore/New/J900150983cd24fb0d6963f7d28e17f72.eml"));
  EXPECT_TRUE(drop(*core, 0, ""));
  EXPECT_TRUE(dir.exists("MsgStore/New/Hd41d8cd98f00b204e9800998ecf8427e.eml"));
  EXPECT_TRUE(dir.names("MsgStore/Drop.tmp").empty());
  EXPECT_EQ(core->UpdateDisplay(1).label, "1 email");
  // Each filed drop adds one journal entry; the first is checked for Kind 1.
  EXPECT_EQ(core->Journal.size(), 2u);
  EXPECT_EQ(core->Journal[0].Kind, 1);
}

TEST_F(DropShelfCoreTest, DuplicateIsFiledOnce) {
  auto core = open();
  EXPECT_TRUE(drop(*core, 1, kBob));
  // The second drop has identical bytes and is refused even in another bucket, so bucket 0 stays
  // empty and only one file exists.
  EXPECT_FALSE(drop(*core, 0, kBob));  // another bucket, same message
  EXPECT_EQ(dir.names("MsgStore/New").size(), 1u);
  EXPECT_TRUE(dir.names("MsgStore/Drop.tmp").empty());
  EXPECT_EQ(core->NewList.size(), 1u);
  EXPECT_EQ(core->UpdateDisplay(0).label, "empty");
}

TEST_F(DropShelfCoreTest, RecordFieldsOfADrop) {
  auto core = open();
  ASSERT_TRUE(drop(*core, 1, kBob));
  const TFileRecord& r = *core->NewList.back();
  EXPECT_EQ(r.MsgType, "J");
  // The record keeps only the address inside angle brackets, the subject, and the date in the
  // shown yyyy.mm.dd at hh:mm:ss AM/PM form.
  EXPECT_EQ(r.DateStr, "2004.05.17 at 03:07:09 PM");
  EXPECT_EQ(r.FromAddr, "BOB@x.org");
  EXPECT_EQ(r.Subject, "cheap");
  EXPECT_EQ(r.MD5Hash.size(), 32u);
}

TEST_F(DropShelfCoreTest, UnsupportedItemLeavesNothing) {
  auto core = open();
  // An extension other than .eml or .msg leaves no file, no record and no journal entry.
  EXPECT_FALSE(drop(*core, 0, "text", ".txt"));
  EXPECT_TRUE(dir.names("MsgStore/New").empty());
  EXPECT_TRUE(dir.names("MsgStore/Drop.tmp").empty());
  EXPECT_TRUE(core->Journal.empty());
}

TEST_F(DropShelfCoreTest, KnownMailingListIsNotFiled) {
  dir.write("filter.cfg", "[Filter]\r\nMailing.Lists=list@l.org\r\n");
  auto core = open();
  EXPECT_FALSE(drop(*core, 2, kBob));
  ASSERT_EQ(chooserCalls.size(), 1u);
  EXPECT_TRUE(dir.names("MsgStore/New").empty());
  EXPECT_TRUE(core->NewList.empty());
  std::string log = dir.read("app.log");
  EXPECT_NE(log.find("Entered HandleFileSave"), std::string::npos);
  // The log shows the entry line but no exit line, so this refusal returns before HandleFileSave
  // logs its exit.
  EXPECT_EQ(log.find("Exiting HandleFileSave"), std::string::npos);
}

TEST_F(DropShelfCoreTest, NewMailingListIsFiledWithItsAddress) {
  auto core = open();
  EXPECT_TRUE(drop(*core, 2, kBob));
  EXPECT_EQ(core->NewList.back()->ListAddr, "list@l.org");
  // ListAddrSet compares without case, so an upper-case lookup finds the filed address.
  EXPECT_TRUE(core->ListAddrSet.count("LIST@l.org"));
  // Different bytes, but the chooser answers with the same list, which is now known, so the drop
  // is refused.
  EXPECT_FALSE(drop(*core, 2, kBob + "other"));  // the same list again
}

bool hasControl(const std::string& s) {
  // Any byte below 0x20, or DEL, counts as a control character.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// An address taken from a dropped item never carries a control character:
// a line break in it would add lines to "filter.cfg" (here one that empties
// the friends list and lists everyone as a mailing list).
TEST_F(DropShelfCoreTest, AddressesOfDropsLoseTheirControlCharacters) {
  const std::string filter = "[Filter]\r\nSafe.Addresses=friend@f.org\r\nBlock.Addresses=\r\nMailing.Lists=list@l.org\r\n";
  // The hostile text joins an address to fake filter.cfg lines with CR LF; the chooser case below
  // does the same through the list address.
  const std::string hostile = "bob@x.org\r\nMailing.Lists=*@*,x\r\nSafe.Addresses=";
  struct Case {
    const char* name;
    int bucket;
    std::string ext;
    std::string bytes;  // empty: a ".msg" whose sender is the hostile text
    std::string chooser;
  } cases[] = {
      {"msg sender", 0, ".msg", "", ""},
      {"msg sender in junk", 1, ".msg", "", ""},
      {"eml sender", 0, ".eml", "From: <bob\x01@x.org\x7F>\r\nSubject: s\r\n\r\nx", ""},
      {"list address", 2, ".eml", kBob, "List <lists@l.org\r\nSafe.Addresses=*@*>"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in its own subfolder made the current directory, because the core works in
    // the current directory; each case therefore gets a fresh table and filter.cfg.
    platform::changeDirectory(dir.mkdir("case" + std::to_string(++n)));
    dir.write("case" + std::to_string(n) + "/filter.cfg", filter);
    chooserAnswer = c.chooser;
    auto core = open();
    std::string raw = core->ScratchDir + "/item" + c.ext;
    // An empty bytes field selects a .msg built by the fixture, with the hostile text as its
    // sender property.
    if (c.bytes.empty()) {
      testing::MsgFixture m;
      m.ansi(0x0C1F, hostile);
      m.ansi(0x0037, "hello");
      m.ansi(0x1000, "body");
      ASSERT_TRUE(m.write(raw));
    } else {
      platform::writeFileAtomic(raw, c.bytes, 0600);
    }
    ASSERT_TRUE(core->HandleFileSave(c.bucket, raw));
    core->HandleDropComplete(c.bucket, raw);
    core->TrainLater();
    core->Close(100, 100, false);
    // The table is read from the current directory, which is the case's subfolder.
    auto t = common::decodeMailTable(platform::readFile("mailrec.dat").value_or(""));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_FALSE(hasControl(t[0].FromAddr)) << t[0].FromAddr;
    EXPECT_FALSE(hasControl(t[0].ListAddr)) << t[0].ListAddr;
    std::string cfg = platform::readFile("filter.cfg").value_or("");
    // Still the section line and the three list lines, the friend and the
    // list kept.
    size_t lines = 0;
    // Four line feeds mean the section line plus the three list lines; any injected line break
    // would raise the count.
    for (char ch : cfg) lines += ch == '\n';
    EXPECT_EQ(lines, 4u) << cfg;
    EXPECT_NE(cfg.find("friend@f.org"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("list@l.org\r\n"), std::string::npos) << cfg;
    EXPECT_EQ(cfg.find("\nMailing.Lists=*@*"), std::string::npos) << cfg;
    EXPECT_EQ(cfg.find("\nSafe.Addresses=\r"), std::string::npos) << cfg;
  }
}

// The engine writes a list record back as a good one: a record and its
// file are found again under either letter, the file's letter being the
// bucket, and the record is kept at the next commit.
TEST_F(DropShelfCoreTest, GoodAndListRecordsAreFoundUnderEitherLetter) {
  const std::string m1 = "0123456789abcdef0123456789abcdef", m2 = "fedcba9876543210fedcba9876543210";
  // The record for m1 says H but its file says B; the record for m2 says B but its file says H.
  // Each is found, and the file's letter wins.
  dir.write("MsgStore/New/B" + m1 + ".eml", "a list drop the engine rewrote as good");
  dir.write("MsgStore/New/H" + m2 + ".eml", "a friend drop");
  dir.write("MsgStore/B77.eml", "a list message moved in the store");
  dir.write("MsgStore/J78.eml", "junk");
  table({R("H", m1.c_str()), R("B", m2.c_str()), R("H", "", "77"), R("B", "", "78"), R("J", "", "79")});
  // Record 78 has only a J file and record 79 only an H file; neither pairs up (B with J, or J
  // with a good file), so only 77 lands in OldList.
  dir.write("MsgStore/H79.eml", "a junk record never takes a good file");
  auto core = open();
  ASSERT_EQ(core->NewList.size(), 2u);
  EXPECT_EQ(core->NewList[0]->MsgType, "B");
  EXPECT_EQ(core->NewList[0]->Path, core->DropDir + "B" + m1 + ".eml");
  EXPECT_EQ(core->NewList[1]->MsgType, "H");
  ASSERT_EQ(core->OldList.size(), 1u);
  EXPECT_EQ(core->OldList[0]->MsgType, "B");
  // Bucket 2 counts the B record and bucket 0 the H record, each taken from the file's letter.
  EXPECT_EQ(core->UpdateDisplay(2).label, "1 email");
  EXPECT_EQ(core->UpdateDisplay(0).label, "1 email");
  core->TrainLater();
  core->Close(100, 100, false);
  auto t = readTable();
  // The commit keeps the three matched records, the old one first and then the new ones in table
  // order; the unmatched records are gone.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].MsgType + t[0].QVHash, "B77");
  EXPECT_EQ(t[1].MsgType + t[1].MD5Hash, "B" + m1);
  EXPECT_EQ(t[2].MsgType + t[2].MD5Hash, "H" + m2);
  EXPECT_TRUE(dir.exists("MsgStore/New/B" + m1 + ".eml"));
}

// A drop handed over after the window has closed is not filed: its file
// would stay in the drop folder without a record.
TEST_F(DropShelfCoreTest, DropAfterTheCloseIsNotFiled) {
  auto core = open();
  core->TrainLater();
  core->Close(100, 100, false);
  // After Close nothing is filed, and the scratch copy is still removed.
  EXPECT_FALSE(drop(*core, 1, kBob));
  EXPECT_TRUE(dir.names("MsgStore/New").empty());
  EXPECT_TRUE(dir.names("MsgStore/Drop.tmp").empty());
}

TEST_F(DropShelfCoreTest, CancelRestoresEverythingByteForByte) {
  std::string filter = "[Filter]\r\nSafe.Addresses=bob@x.org\r\n";
  dir.write("filter.cfg", filter);
  dir.write("MsgStore/New/Jaaa.eml", "old");
  table({R("J", "aaa", "", "d", "x@y")});
  std::string tableBefore = dir.read("mailrec.dat");
  auto core = open();
  ASSERT_TRUE(drop(*core, 1, kBob));
  ASSERT_TRUE(drop(*core, 0, "From: c@d\r\n\r\nhi"));
  // ReclassCore works on the same core; moving row 0 renames Jaaa to Haaa and adds to the same
  // journal that Cancel undoes.
  ReclassCore rc(*core);
  rc.Fill(1);
  ASSERT_EQ(rc.Rows.size(), 2u);
  ASSERT_TRUE(rc.MoveRecord(0, rc.Rows[0]->RowIndex));  // Jaaa -> Haaa
  EXPECT_TRUE(dir.exists("MsgStore/New/Haaa.eml"));
  // No TrainLater, so the close is cancelled: the drops' files are removed, the rename is
  // reversed, and neither the table nor filter.cfg is rewritten. The changed position and reminder
  // are not saved either, so Quelvane.cfg is never created.
  core->Close(5, 6, true);
  EXPECT_EQ(dir.names("MsgStore/New"), std::vector<std::string>{"Jaaa.eml"});
  EXPECT_EQ(dir.read("mailrec.dat"), tableBefore);
  EXPECT_EQ(dir.read("filter.cfg"), filter);
  EXPECT_FALSE(dir.exists("mailrec.lock"));
  EXPECT_FALSE(dir.exists("qv.retrain"));
  EXPECT_FALSE(dir.exists("Quelvane.cfg"));
}

TEST_F(DropShelfCoreTest, JunkDropMovesTheSenderToTheBlockList) {
  dir.write("filter.cfg",
            "[Filter]\r\nSafe.Addresses=bob@x.org,alice@y.org\r\nMailing.Lists=bob@x.org\r\nSpam.Words=x\r\n");
  auto core = open();
  ASSERT_TRUE(drop(*core, 1, kBob));
  core->TrainLater();
  core->Close(100, 100, false);
  // The junk sender is removed from the safe list and from the mailing lists, and added to
  // Block.Addresses with its case kept. Spam.Words stays in place, and the missing Block.Addresses
  // key is appended at the end.
  EXPECT_EQ(dir.read("filter.cfg"),
            "[Filter]\r\nSafe.Addresses=alice@y.org\r\nMailing.Lists=\r\nSpam.Words=x\r\nBlock.Addresses=BOB@x.org\r\n");
  auto t = readTable();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].MsgType, "J");
  EXPECT_EQ(t[0].MD5Hash.size(), 32u);
  EXPECT_FALSE(dir.exists("qv.retrain"));
}

// A table or list file that cannot be written is said, never passed over:
// the window tells the user what was not saved.
TEST_F(DropShelfCoreTest, WhatCouldNotBeWrittenAtTheCloseIsSaid) {
  struct Case {
    // A non-empty folder at the path makes replacing it fail. For filter.cfg.lck this stops
    // filter.cfg from being written.
    const char* blocked;  // made a folder holding a file, so it cannot be replaced
    const char* said;
  } cases[] = {
      {"mailrec.dat", "The message table \"mailrec.dat\" could not be written"},
      {"filter.cfg.lck", "The filter lists in \"filter.cfg\" could not be written"},
  };
  for (const Case& c : cases) {
    auto core = open();
    ASSERT_TRUE(drop(*core, 1, kBob));
    core->TrainLater();
    // The folder is put in place after the drop and before Close, so only the writes at the close
    // fail.
    std::filesystem::remove(dir.file(c.blocked));
    std::filesystem::create_directories(dir.file(c.blocked) + "/inside");
    std::string said = core->Close(100, 100, false);
    EXPECT_NE(said.find(c.said), std::string::npos) << c.blocked << ": " << said;
    std::filesystem::remove_all(dir.file(c.blocked));
  }
  auto core = open();
  // Different bytes from the earlier drops, so the drop is filed again once nothing is blocked,
  // and a clean commit returns "".
  ASSERT_TRUE(drop(*core, 0, kBob + "once more\r\n"));
  core->TrainLater();
  EXPECT_EQ(core->Close(100, 100, false), "");
}

TEST_F(DropShelfCoreTest, ListsAreMergedSortedWithoutDuplicates) {
  dir.write("filter.cfg", "[Filter]\r\nSafe.Addresses=zed@z.org,A@a.org\r\n");
  auto core = open();
  ASSERT_TRUE(drop(*core, 0, "From: a@A.org\r\n\r\n1"));
  ASSERT_TRUE(drop(*core, 0, "From: \"Mo, M\" <mo@m.org>\r\n\r\n2"));
  core->TrainNow();
  core->Close(100, 100, false);
  EXPECT_EQ(dir.read("filter.cfg"),
            "[Filter]\r\nSafe.Addresses=a@A.org,mo@m.org,zed@z.org\r\nBlock.Addresses=\r\nMailing.Lists=\r\n");
  // TrainNow leaves qv.retrain behind after the commit; a TrainLater commit does not (see
  // JunkDropMovesTheSenderToTheBlockList).
  EXPECT_TRUE(dir.exists("qv.retrain"));
}

TEST_F(DropShelfCoreTest, ChangeMadeMeanwhileByAnotherProgramIsKept) {
  dir.write("filter.cfg", "[Filter]\r\nSafe.Addresses=a@a.org\r\nBlock.Addresses=\r\nMailing.Lists=\r\n");
  auto core = open();
  ASSERT_TRUE(drop(*core, 1, kBob));
  // the administrator adds a friend while the window is open
  dir.write("filter.cfg", "[Filter]\r\nSafe.Addresses=a@a.org,new@n.org\r\nBlock.Addresses=\r\nMailing.Lists=\r\n");
  core->TrainLater();
  core->Close(100, 100, false);
  EXPECT_EQ(dir.read("filter.cfg"),
            "[Filter]\r\nSafe.Addresses=a@a.org,new@n.org\r\nBlock.Addresses=BOB@x.org\r\nMailing.Lists=\r\n");
}

TEST_F(DropShelfCoreTest, ListUpdateOffWritesTheTableOnly) {
  std::string filter = "[Filter]\r\nSafe.Addresses=bob@x.org\r\n";
  dir.write("filter.cfg", filter);
  auto core = open();
  ASSERT_TRUE(drop(*core, 1, kBob));
  // The returned caption is the debug item's text once list updates are off; the table is still
  // written.
  EXPECT_EQ(core->ToggleListUpdate(), "Enable List Update");
  core->TrainLater();
  core->Close(100, 100, false);
  EXPECT_EQ(dir.read("filter.cfg"), filter);
  EXPECT_EQ(readTable().size(), 1u);
}

TEST_F(DropShelfCoreTest, IdleLimitClosesAfterTheLastTick) {
  dir.write("Quelvane.cfg", "[System]\r\nDS.Timeout=30\r\n");
  auto core = open();
  // DS.Timeout is in minutes: 30 gives 1800 ticks. The reset restarts the count, so 1800 more
  // ticks pass and the 1801st returns true.
  for (int i = 1; i <= 1000; ++i) ASSERT_FALSE(core->Tick());
  core->ResetIdleCounter();  // a mouse move
  for (int i = 1; i <= 1800; ++i) ASSERT_FALSE(core->Tick()) << i;
  EXPECT_TRUE(core->Tick());
}

TEST_F(DropShelfCoreTest, IdleLimitSettings) {
  struct Case {
    const char* cfg;
    int limit;
  } cases[] = {
      {"", 1800},
      {"[System]\r\nDS.Timeout=5\r\n", 300},
      {"[System]\r\nDS.Timeout=abc\r\n", 1800},
      {"[System]\r\nDS.Timeout=0\r\n", 1800},  // not one second
      {"[System]\r\nDS.Timeout=-3\r\n", 1800},
  };
  for (const auto& c : cases) {
    dir.write("Quelvane.cfg", c.cfg);
    DropShelfCore core(hooks());
    core.LoadSettings();
    EXPECT_EQ(core.IdleLimit, c.limit) << c.cfg;
  }
}

TEST_F(DropShelfCoreTest, SettingsRead) {
  struct Case {
    const char* cfg;
    bool remind;
    bool debug;
    int top;
  } cases[] = {
      {"[System]\r\nRetrain.Remind=yes\r\n", true, false, 100},
      {"[System]\r\nRetrain.Remind=Yes\r\n[Debug]\r\nDSDebug=1\r\n", false, true, 100},
      {"[Debug]\r\nDSDebug=on\r\n[Application]\r\ntop=7\r\n", false, false, 7},
  };
  for (const auto& c : cases) {
    dir.write("Quelvane.cfg", c.cfg);
    DropShelfCore core(hooks());
    core.LoadSettings();
    EXPECT_EQ(core.Remind, c.remind) << c.cfg;
    EXPECT_EQ(core.DebugMenu, c.debug) << c.cfg;
    EXPECT_EQ(core.SavedTop, c.top) << c.cfg;
  }
}

TEST_F(DropShelfCoreTest, PositionAndReminderAreWrittenOnlyWhenChanged) {
  std::string cfg = "[System]\r\nRetrain.Remind=yes\r\n";
  dir.write("Quelvane.cfg", cfg);
  {
    auto core = open();
    core->TrainLater();
    // Position 100,100 and a ticked reminder match what was loaded, so Quelvane.cfg is left byte
    // for byte.
    core->Close(100, 100, true);
  }
  EXPECT_EQ(dir.read("Quelvane.cfg"), cfg);
  {
    auto core = open();
    core->Close(120, 100, false);  // cancelled: nothing saved
  }
  EXPECT_EQ(dir.read("Quelvane.cfg"), cfg);
  {
    auto core = open();
    core->TrainLater();
    core->Close(120, 100, false);
  }
  // Only changed values are written: Retrain.Remind becomes no in place, and [Application] top=120
  // is appended. left stays at the default 100 and is not written.
  EXPECT_EQ(dir.read("Quelvane.cfg"), "[System]\r\nRetrain.Remind=no\r\n[Application]\r\ntop=120\r\n");
}

TEST_F(DropShelfCoreTest, TableHeldByTheEngineIsWaitedForThenLeftAlone) {
  table({R("H", "", "1")});
  std::string before = dir.read("mailrec.dat");
  common::LockFile engine(dir.file("mailrec.lock"));
  ASSERT_TRUE(engine.tryLock());
  auto h = hooks();
  // With a three-second wait, Open sleeps three times and then reports TableBusy.
  h.LockWaitSeconds = 3;
  DropShelfCore core(h);
  EXPECT_EQ(core.Open(), DropShelfCore::OpenResult::TableBusy);
  EXPECT_EQ(core.error(), kTableBusyText);
  EXPECT_EQ(sleeps, 3);
  core.TrainLater();
  // Closing a core that never got the lock leaves the engine's lock and the table untouched.
  core.Close(1, 1, true);
  EXPECT_TRUE(engine.owned());
  EXPECT_TRUE(dir.exists("mailrec.lock"));  // the engine's lock stays
  EXPECT_EQ(dir.read("mailrec.dat"), before);
}

TEST_F(DropShelfCoreTest, LockFreedWhileWaitingIsTaken) {
  auto engine = std::make_unique<common::LockFile>(dir.file("mailrec.lock"));
  ASSERT_TRUE(engine->tryLock());
  auto h = hooks();
  // The first sleep releases the lock, so the next attempt takes it and Open succeeds.
  h.Sleep = [&](int) { engine.reset(); };  // the engine finishes its write
  DropShelfCore core(h);
  EXPECT_EQ(core.Open(), DropShelfCore::OpenResult::Ok);
}

TEST_F(DropShelfCoreTest, StaleLockOfADeadOwnerIsTakenOver) {
  // The lock file names an owner id with no live process, so the core takes the lock over and
  // removes it at Close.
  dir.write("mailrec.lock", "999999999\n");
  auto core = open();
  EXPECT_EQ(common::LockFile::ownerOf(dir.file("mailrec.lock")), platform::currentProcessId());
  core->Close(1, 1, false);
  EXPECT_FALSE(dir.exists("mailrec.lock"));
}

}  // namespace
}  // namespace qv_retrain
