/*
 * Tests filing of drops from the store's New folder. Each test lays out files in a temporary store
 * and runs the import with store ids taken from a table keyed by drop name instead of real message
 * hashes. It then checks the files left, the record updates requested and the captured log. The
 * fake sleeper makes the one-second pauses between folder listings instant and adds them up, so
 * the listing retries can be timed exactly. Two tests use the real storeIdOf to check its hashing
 * and how it treats missing and non-regular files.
 */
#include "email/retrain/DropImport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "common/testing/TempDir.h"
#include "email/rt/testing/FakeSleeper.h"
#include "email/util/Util.h"
#include "platform/Files.h"

namespace email::retrain {
namespace {

using common::testing::TempDir;

const std::string kMd5a = "0123456789abcdef0123456789abcdef";
const std::string kMd5b = "fedcba9876543210fedcba9876543210";

// A drop import over a temporary store whose store ids come from a table.
struct Fixture {
  // Stands in for the import's one-second sleeps; elapsedMs reads their total.
  rt::testing::FakeSleeper clock;
  TempDir dir;
  std::map<std::string, std::string> ids;  // drop name -> store id
  // Every (drop name, store id) pair the import passed to its record updater, in call order; it
  // stays empty when no drop was filed.
  std::vector<std::pair<std::string, std::string>> updates;
  // What the updater reports back; fileDrop moves the file either way, since it does not look at
  // the result.
  bool recordFound = true;

  std::string store() const { return dir.file("MsgStore"); }
  // Each call builds a fresh import over the same store, so a second run sees what the first one
  // left. The id lambda looks up the file name after the last '/', and at() throws for any drop
  // the test gave no id.
  bool run(std::string* log = nullptr) {
    DropImport import(
        store(),
        [this](const std::string& name, const std::string& id) {
          updates.emplace_back(name, id);
          return recordFound;
        },
        [this](const std::string& path) { return ids.at(path.substr(path.rfind('/') + 1)); });
    ::testing::internal::CaptureStdout();
    // Stdout is captured around the import alone; each rt::out line reaches the log with a
    // trailing newline, as the expected strings show.
    bool ok = import.getDropShelfEmail();
    std::string out = ::testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return ok;
  }
};

TEST(DropImport, JunkDropReplacesTheGoodCopyAndUpdatesItsRecord) {
  Fixture f;
  f.dir.write("MsgStore/New/J" + kMd5a + ".eml", "the junk drop");
  f.dir.write("MsgStore/H77.eml", "filed earlier as good");
  f.ids["J" + kMd5a + ".eml"] = "77";
  std::string log;
  EXPECT_TRUE(f.run(&log));
  const std::string drop = f.store() + "/New/J" + kMd5a + ".eml";
  // Exactly two lines: the move, then the removal of the good copy of message 77.
  EXPECT_EQ(log, "Moving : " + drop + " =>> " + f.store() + "/J77.eml\n" + "    Deleting: " + f.store() + "/H77.eml\n");
  EXPECT_EQ(f.dir.read("MsgStore/J77.eml"), "the junk drop");
  EXPECT_FALSE(f.dir.exists("MsgStore/H77.eml"));
  // The drop left the New folder through the rename.
  EXPECT_TRUE(f.dir.names("MsgStore/New").empty());
  EXPECT_EQ(f.updates, (std::vector<std::pair<std::string, std::string>>{{"J" + kMd5a + ".eml", "77"}}));
}

TEST(DropImport, ListDropIsFiledOnceAsGood) {
  Fixture f;
  f.dir.write("MsgStore/New/B" + kMd5a + ".eml", "a list message");
  f.dir.write("MsgStore/J9.eml", "filed earlier as junk");
  f.ids["B" + kMd5a + ".eml"] = "9";
  EXPECT_TRUE(f.run());
  EXPECT_EQ(f.dir.read("MsgStore/H9.eml"), "a list message");
  EXPECT_FALSE(f.dir.exists("MsgStore/J9.eml"));
  EXPECT_TRUE(f.dir.names("MsgStore/New").empty());
  EXPECT_EQ(f.updates, (std::vector<std::pair<std::string, std::string>>{{"B" + kMd5a + ".eml", "9"}}));
  // What the user does with the filed message afterwards stays done.
  ASSERT_TRUE(platform::renameFile(f.dir.file("MsgStore/H9.eml"), f.dir.file("MsgStore/J9.eml")));
  // On the second run the drop folder is empty, so the user's move from H9 to J9 is not undone and
  // the updater is not called again.
  EXPECT_TRUE(f.run());
  EXPECT_FALSE(f.dir.exists("MsgStore/H9.eml"));
  EXPECT_EQ(f.dir.read("MsgStore/J9.eml"), "a list message");
  EXPECT_EQ(f.updates.size(), 1u);
}

TEST(DropImport, GoodDropsBeforeJunkAndUnknownRecordsStillFiled) {
  Fixture f;
  // The updater reports no record found; both drops are still moved.
  f.recordFound = false;
  f.dir.write("MsgStore/New/J" + kMd5b + ".eml", "junk");
  f.dir.write("MsgStore/New/H" + kMd5a + ".eml", "good");
  // Not a good or junk name, so it is neither filed nor moved.
  f.dir.write("MsgStore/New/x.txt", "not a drop");
  f.ids["J" + kMd5b + ".eml"] = "2";
  f.ids["H" + kMd5a + ".eml"] = "1";
  EXPECT_TRUE(f.run());
  EXPECT_EQ(f.dir.read("MsgStore/H1.eml"), "good");
  EXPECT_EQ(f.dir.read("MsgStore/J2.eml"), "junk");
  EXPECT_EQ(f.dir.names("MsgStore/New"), std::vector<std::string>{"x.txt"});
  // H comes before J even though the junk drop was written first: every good drop is filed before
  // any junk drop.
  EXPECT_EQ(f.updates, (std::vector<std::pair<std::string, std::string>>{{"H" + kMd5a + ".eml", "1"},
                                                                         {"J" + kMd5b + ".eml", "2"}}));
}

TEST(DropImport, DropWithoutStoreIdStaysAndOverwritesNothing) {
  Fixture f;
  // "0" is the no-message id and "-1" is not decimal; both must leave the drop and any store file
  // of that name alone.
  for (const char* id : {"0", "-1"}) {
    SCOPED_TRACE(id);
    f.dir.write("MsgStore/H" + std::string(id) + ".eml", "an earlier message");
    f.dir.write("MsgStore/New/H" + kMd5a + ".eml", "unreadable");
    f.ids["H" + kMd5a + ".eml"] = id;
    std::string log;
    EXPECT_TRUE(f.run(&log));
    // Only the "not filed" line is logged, with no Moving or Deleting line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(f.dir.read("MsgStore/New/H" + kMd5a + ".eml"), "unreadable");
    EXPECT_EQ(f.dir.read("MsgStore/H" + std::string(id) + ".eml"), "an earlier message");
    // updates carries over between the two passes and must still be empty after both.
    EXPECT_TRUE(f.updates.empty());
  }
}

TEST(DropImport, FailedMoveLeavesDropAndRecord) {
  Fixture f;
  f.dir.write("MsgStore/New/H" + kMd5a + ".eml", "good");
  f.dir.write("MsgStore/J5.eml", "junk copy stays");
  // A folder at the target name makes the rename fail.
  f.dir.write("MsgStore/H5.eml/inside", "a folder where the file should go");
  f.ids["H" + kMd5a + ".eml"] = "5";
  std::string log;
  EXPECT_TRUE(f.run(&log));
  EXPECT_NE(log.find("RetrainBAO: move failed - "), std::string::npos) << log;
  EXPECT_EQ(f.dir.read("MsgStore/New/H" + kMd5a + ".eml"), "good");
  // The twin is deleted only after a successful move.
  EXPECT_EQ(f.dir.read("MsgStore/J5.eml"), "junk copy stays");
  EXPECT_TRUE(f.updates.empty());
}

TEST(DropImport, EmptyMissingAndUnlistableDropFolder) {
  Fixture f;
  EXPECT_TRUE(f.run());  // missing: made, nothing to file
  EXPECT_TRUE(f.dir.names("MsgStore/New").empty());
  EXPECT_TRUE(f.run());  // empty
  TempDir other;
  // New is a plain file here, so it cannot be made as a folder and every listing fails.
  other.write("MsgStore/New", "a file, not a folder");
  // Read after the two runs above, so their own sleeps are not counted.
  int64_t before = f.clock.elapsedMs();
  DropImport import(other.file("MsgStore"), [](const std::string&, const std::string&) { return true; });
  EXPECT_FALSE(import.getDropShelfEmail());
  // Five listings, each followed by a 1000 ms sleep: 5 × 1000 = 5000.
  EXPECT_EQ(f.clock.elapsedMs() - before, 5000);
}

TEST(StoreIdOf, HashOfTheMessageWithCrLfLines) {
  TempDir dir;
  const std::string lf = "From: a@example.org\nTo: b@example.org\nSubject: hi\nMessage-ID: <1@x>\n\nbody\n";
  dir.write("m.eml", lf);
  const std::string crlf = "From: a@example.org\r\nTo: b@example.org\r\nSubject: hi\r\nMessage-ID: <1@x>\r\n\r\nbody\r\n";
  util::Message expected = util::Message::parse(crlf);
  // The file has LF lines; readEmlFile turns them into CR LF before parsing, so the id matches the
  // hash of the CR LF text.
  EXPECT_EQ(storeIdOf(dir.file("m.eml")), std::to_string(util::Util::getMsgID(&expected)));
  ::testing::internal::CaptureStdout();
  // A missing file gives "0" along with the "Could not find" line.
  EXPECT_EQ(storeIdOf(dir.file("gone.eml")), "0");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r\n\r\n\t Could not find [ " + dir.file("gone.eml") + " ]\n");
}

// A FIFO in the drop folder is not a message: the import passes it by
// instead of waiting on it for ever; a drop folder that is a link is not
// followed.
TEST(DropImport, AFifoIsPassedByAndALinkedDropFolderIsNotFollowed) {
  rt::testing::FakeSleeper clock;
  TempDir dir;
  dir.write("MsgStore/New/H" + kMd5a + ".eml", "From: a@example.org\r\nMessage-ID: <1@x>\r\n\r\nbody\r\n");
  // A FIFO named like a junk drop; opening it for reading would wait for a writer.
  ASSERT_EQ(::mkfifo(dir.file("MsgStore/New/J" + kMd5b + ".eml").c_str(), 0600), 0);
  std::vector<std::string> updated;
  auto update = [&](const std::string& name, const std::string&) {
    updated.push_back(name);
    return true;
  };
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(DropImport(dir.file("MsgStore"), update).getDropShelfEmail());
  // Read through storeIdOf, the FIFO also gives "0", and the call returns.
  EXPECT_EQ(storeIdOf(dir.file("MsgStore/New/J" + kMd5b + ".eml")), "0");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(updated, std::vector<std::string>{"H" + kMd5a + ".eml"});
  // Only the FIFO stays behind.
  EXPECT_EQ(dir.names("MsgStore/New"), std::vector<std::string>{"J" + kMd5b + ".eml"});

  TempDir other;
  other.write("elsewhere/H" + kMd5a + ".eml", "From: a@example.org\r\nMessage-ID: <2@x>\r\n\r\nbody\r\n");
  other.mkdir("MsgStore");
  // New is a link to another folder that holds a good drop.
  std::filesystem::create_directory_symlink(other.file("elsewhere"), other.file("MsgStore/New"));
  updated.clear();
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(DropImport(other.file("MsgStore"), update).getDropShelfEmail());
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("is a symbolic link: no drop filed"), std::string::npos) << log;
  EXPECT_TRUE(updated.empty());
  EXPECT_EQ(other.names("elsewhere"), std::vector<std::string>{"H" + kMd5a + ".eml"});
  // No store file was created beside the link.
  EXPECT_EQ(other.names("MsgStore"), std::vector<std::string>{"New"});
}

}  // namespace
}  // namespace email::retrain
