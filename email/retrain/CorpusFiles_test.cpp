/*
 * Exercises the retrain corpus files on real temporary folders: the name filters that tell store
 * copies from seeded samples, fileCopy's replace-or-nothing copy, seedCorpus turning a word-count
 * model into numbered sample files, and CorpusFiles purging and rebuilding the HAMM and SPAM
 * folders from the message store. Write failures and free space are injected through
 * rt::setWriteFault and rt::setFreeSpace, each cleared with an empty function before the next
 * check. Standard output and error are captured because failures are reported there and several
 * tests pin the exact text. Symbolic links and FIFOs check that nothing is followed or waited on.
 */
#include "email/retrain/CorpusFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "common/testing/Occurrences.h"
#include "common/testing/TempDir.h"
#include "email/rt/DiskWrite.h"

namespace email::retrain {
namespace {

using common::testing::occurrences;
using common::testing::TempDir;

// The table pins the rule: an upper-case H or B first letter is good, J is junk, and the name must
// end in lower-case "eml" with no dot needed ("Heml" and "Hxeml" pass). Lower-case letters, "EML",
// the ".qvcopy" working name, sample names and the empty name match neither.
TEST(CorpusNames, GoodAndJunkFilters) {
  struct Case {
    const char* name;
    bool good, junk;
  } cases[] = {
      {"H123.eml", true, false},  {"B0a1.eml", true, false}, {"J42.eml", false, true},
      {"Heml", true, false},      {"Hxeml", true, false},    {"h1.eml", false, false},
      {"H1.EML", false, false},   {"H1.eml.qvcopy", false, false}, {"hamm0001", false, false},
      {"spam0001", false, false}, {"New", false, false},     {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isGoodName(c.name), c.good) << c.name;
    EXPECT_EQ(isJunkName(c.name), c.junk) << c.name;
  }
}

TEST(FileCopy, CopiesBytesAndReplacesTarget) {
  TempDir dir;
  std::string bytes;
  // Twenty thousand bytes that include NUL and every other byte value, so a copy that stopped at a
  // zero byte or altered bytes would fail the equality below.
  for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<char>(i * 7));
  dir.write("src.eml", bytes);
  // A target already exists; the read below shows it is replaced whole, and the listing shows no
  // working file is left beside it.
  dir.write("out/dst.eml", "older and longer content that must go entirely");
  EXPECT_TRUE(fileCopy(dir.file("src.eml"), dir.file("out/dst.eml")));
  EXPECT_EQ(dir.read("out/dst.eml"), bytes);
  EXPECT_EQ(dir.names("out"), std::vector<std::string>{"dst.eml"});
}

TEST(FileCopy, FailureLogsAndLeavesNoTarget) {
  TempDir dir;
  dir.write("src.eml", "x");
  dir.mkdir("out");
  struct Case {
    std::string src, dst;
  } cases[] = {
      {dir.file("missing.eml"), dir.file("out/a.eml")},
      {dir.file("src.eml"), dir.file("nofolder/a.eml")},
      {dir.file("out"), dir.file("out/b.eml")},
  };
  // The three cases are a missing source, a missing destination folder and a source that is a
  // folder.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(fileCopy(c.src, c.dst));
    std::string log = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 is a starts-with check on the logged line, which names both paths and
    // a trailing false argument.
    EXPECT_EQ(log.rfind("Exception in fileCopy(" + c.src + " , " + c.dst + " , false)\n\t", 0), 0u) << log;
  }
  // No failed case leaves a partial or working file in out.
  EXPECT_TRUE(dir.names("out").empty());
}

TEST(SeedCorpus, SamplesReproduceTheCounts) {
  TempDir dir;
  // Arguments are the folder, the sample prefix, the model's message total, its words, each word's
  // count and the maximum. With total 3 and counts 3, 1, 2, "a" is in all three samples, "b" in
  // one and "c" in two; each word is followed by a space.
  EXPECT_EQ(seedCorpus(dir.file("HAMM"), "hamm", 3, {"a", "b", "c"}, {3, 1, 2}, 1500), 3);
  EXPECT_EQ(dir.names("HAMM"), (std::vector<std::string>{"hamm0001", "hamm0002", "hamm0003"}));
  EXPECT_EQ(dir.read("HAMM/hamm0001"), "a b ");
  EXPECT_EQ(dir.read("HAMM/hamm0002"), "a c ");
  EXPECT_EQ(dir.read("HAMM/hamm0003"), "a c ");
}

TEST(SeedCorpus, OnlyAnEmptyFolderAndAPositiveTotal) {
  TempDir dir;
  dir.write("HAMM/H1.eml", "mine");
  // A folder that already holds a file is not seeded: 0 is returned and the file stays.
  EXPECT_EQ(seedCorpus(dir.file("HAMM"), "hamm", 3, {"a"}, {1}, 1500), 0);
  EXPECT_EQ(dir.names("HAMM"), std::vector<std::string>{"H1.eml"});
  // No junk read: the folder is made, with no sample.
  EXPECT_EQ(seedCorpus(dir.file("SPAM"), "spam", 0, {"a"}, {0}, 1500), 0);
  EXPECT_TRUE(dir.names("SPAM").empty());
  // An inconsistent model (a positive count, a total of 0) writes nothing and does not crash.
  EXPECT_EQ(seedCorpus(dir.file("S2"), "spam", 0, {"a", "b"}, {2, 5}, 1500), 0);
  EXPECT_TRUE(dir.names("S2").empty());
}

TEST(SeedCorpus, ADamagedModelsHugeTotalIsBoundedByTheMaximum) {
  TempDir dir;
  ::testing::internal::CaptureStdout();
  // A total of 2,000,000,000 is cut to the maximum of 4 and the cut is logged; "a" (2e9 of 2e9) is
  // in all 4 samples and "b" (1e9 of 2e9) in 2.
  EXPECT_EQ(seedCorpus(dir.file("HAMM"), "hamm", 2'000'000'000, {"a", "b"}, {2'000'000'000, 1'000'000'000}, 4), 4);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("the model counts 2000000000 messages"), std::string::npos) << log;
  EXPECT_EQ(dir.names("HAMM"), (std::vector<std::string>{"hamm0001", "hamm0002", "hamm0003", "hamm0004"}));
  EXPECT_EQ(dir.read("HAMM/hamm0001"), "a b ");
  EXPECT_EQ(dir.read("HAMM/hamm0002"), "a b ");
  EXPECT_EQ(dir.read("HAMM/hamm0003"), "a ");
  EXPECT_EQ(dir.read("HAMM/hamm0004"), "a ");
  // Counts shrink in proportion: 6 messages seeded as 3.
  ::testing::internal::CaptureStdout();
  // Scaling 6 messages to 3 gives "b" 1.5 and "c" 0.5 samples; they come out as 2 and 1.
  EXPECT_EQ(seedCorpus(dir.file("SPAM"), "spam", 6, {"a", "b", "c"}, {6, 3, 1}, 3), 3);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(dir.read("SPAM/spam0001"), "a b ");
  EXPECT_EQ(dir.read("SPAM/spam0002"), "a b ");
  EXPECT_EQ(dir.read("SPAM/spam0003"), "a c ");
  // A maximum of 0 seeds nothing.
  EXPECT_EQ(seedCorpus(dir.file("S0"), "spam", 6, {"a"}, {6}, 0), 0);
  EXPECT_TRUE(dir.names("S0").empty());
}

// A full disk while the samples are written: no sample is left empty or cut,
// and the next start writes the missing ones, and the empty ones an earlier
// seeding left, to what a whole seeding gives.
TEST(SeedCorpus, AFullDiskLeavesNoEmptySampleAndTheNextStartWritesTheRest) {
  TempDir dir;
  const std::vector<std::string> words = {"a", "b", "c"};
  const std::vector<int32_t> counts = {5, 2, 1};
  // WHOLE is a seeding with no fault, the reference the repaired HAMM must match file for file.
  ASSERT_EQ(seedCorpus(dir.file("WHOLE"), "hamm", 5, words, counts, 1500), 5);

  int writes = 0;
  // The hook returns 0 for the first two writes and ENOSPC from the third on, so hamm0003 is the
  // first that fails.
  rt::setWriteFault([&](const std::string&) { return ++writes > 2 ? ENOSPC : 0; });
  ::testing::internal::CaptureStdout();
  // Only the two samples written are counted, and no file is left for hamm0003 or later.
  EXPECT_EQ(seedCorpus(dir.file("HAMM"), "hamm", 5, words, counts, 1500), 2);
  std::string log = ::testing::internal::GetCapturedStdout();
  rt::setWriteFault({});
  EXPECT_NE(log.find(dir.file("HAMM/hamm0003") + " (No space left on device)\n"), std::string::npos) << log;
  EXPECT_EQ(dir.names("HAMM"), (std::vector<std::string>{"hamm0001", "hamm0002"}));

  dir.write("HAMM/hamm0001", "");  // as a seeding without room used to leave it
  ::testing::internal::CaptureStdout();
  // The three missing samples plus the emptied hamm0001 make 4 written.
  EXPECT_EQ(seedCorpus(dir.file("HAMM"), "hamm", 5, words, counts, 1500), 4);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(dir.names("HAMM"), dir.names("WHOLE"));
  for (const auto& name : dir.names("WHOLE")) EXPECT_EQ(dir.read("HAMM/" + name), dir.read("WHOLE/" + name)) << name;
  // Whole now: nothing more to write.
  EXPECT_EQ(seedCorpus(dir.file("HAMM"), "hamm", 5, words, counts, 1500), 0);
  // A corpus in use (a store copy beside an empty sample) is left alone.
  dir.write("SPAM/spam0001", "");
  dir.write("SPAM/J1.eml", "x");
  // J1.eml is a store copy, so the folder counts as in use and its empty sample is not rewritten.
  EXPECT_EQ(seedCorpus(dir.file("SPAM"), "spam", 5, words, counts, 1500), 0);
  EXPECT_EQ(dir.read("SPAM/spam0001"), "");
}

TEST(SeedCorpus, NeverWritesThroughALinkedCorpusFolder) {
  TempDir dir;
  dir.mkdir("elsewhere");
  std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("HAMM"));
  ::testing::internal::CaptureStdout();
  // The corpus path is a directory link; seeding returns 0, says so, and the linked folder stays
  // empty.
  EXPECT_EQ(seedCorpus(dir.file("HAMM"), "hamm", 3, {"a"}, {1}, 1500), 0);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("is a symbolic link"), std::string::npos) << log;
  EXPECT_TRUE(dir.names("elsewhere").empty());
}

TEST(SeedCorpus, SampleNames) {
  EXPECT_EQ(sampleName("hamm", 1), "hamm0001");
  EXPECT_EQ(sampleName("spam", 9999), "spam9999");
  // Numbers are padded to four digits and wider ones are not cut.
  EXPECT_EQ(sampleName("hamm", 10000), "hamm10000");
}

TEST(PurgeBAO, DeletesOnlyStoreCopiesWithTheirLetter) {
  TempDir dir;
  dir.write("r/HAMM/hamm0001", "sample");
  dir.write("r/HAMM/H12.eml", "copy");
  dir.write("r/SPAM/J7.eml", "copy");
  dir.write("r/SPAM/j8.eml", "lower case stays");
  dir.write("r/SPAM/spam0001", "sample");
  dir.write("outside/H99.eml", "not ours");
  // A link named like a store copy, pointing outside the corpus root.
  std::filesystem::create_symlink(dir.file("outside/H99.eml"), dir.file("r/HAMM/H99.eml"));
  CorpusFiles corpora(dir.file("r"), dir.file("MsgStore"));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(corpora.purgeBAO());
  // Each folder's count goes to standard error, SPAM's under the label JUNK; the link is neither
  // deleted nor counted, so each count is 1.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "HAMM: deleted 1\nJUNK: deleted 1\n");
  EXPECT_EQ(dir.names("r/HAMM"), (std::vector<std::string>{"H99.eml", "hamm0001"}));
  EXPECT_EQ(dir.names("r/SPAM"), (std::vector<std::string>{"j8.eml", "spam0001"}));
  EXPECT_EQ(dir.read("outside/H99.eml"), "not ours");
}

TEST(PurgeBAO, UnlistableCorpusGivesNo) {
  TempDir dir;
  dir.mkdir("r/HAMM");
  CorpusFiles corpora(dir.file("r"), dir.file("MsgStore"));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A missing SPAM folder fails the purge after HAMM was still purged and counted.
  EXPECT_FALSE(corpora.purgeBAO());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "HAMM: deleted 0\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "RetrainBAO.getNewEmail() junk baoList == null\n");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(CorpusFiles(dir.file("none"), dir.file("MsgStore")).purgeBAO());
  // With no corpus root, only the hamm line is printed, so the purge stops at the first folder it
  // cannot list.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "RetrainBAO.getNewEmail() hamm baoList == null\n");
}

TEST(PurgeSmallest, LastSmallNamesGoFirstNeverTheFirstNorLargeOnes) {
  TempDir dir;
  for (const char* n : {"a", "b", "c", "d"}) dir.write(std::string("c/") + n, "x");
  std::filesystem::resize_file(dir.file("c/c"), 10'000'000);  // sparse; exactly the limit
  // Of four one-byte files, "a" stays as the first name and "c" as a file at the size limit; "b"
  // and "d" are deleted.
  CorpusFiles::purgeSmallest(dir.file("c"), {"a", "b", "c", "d"}, 5);
  EXPECT_EQ(dir.names("c"), (std::vector<std::string>{"a", "c"}));
  dir.write("one/only", "x");
  CorpusFiles::purgeSmallest(dir.file("one"), {"only"}, 100);
  // A lone name is the first one, so it is never deleted.
  EXPECT_EQ(dir.names("one"), std::vector<std::string>{"only"});
}

TEST(RebuildCorpora, TrimsSamplesBeyondTheMaximumAndCopiesTheStore) {
  TempDir dir;
  for (int i = 1; i <= 100; ++i) dir.write("r/HAMM/" + sampleName("hamm", i), "sample");
  dir.write("r/HAMM/H5.eml", "stale copy");
  // Every tenth store file takes B instead of H, so both good letters are copied.
  for (int i = 1; i <= 60; ++i) dir.write("MsgStore/" + std::string(i % 10 ? "H" : "B") + std::to_string(i) + ".eml", "good " + std::to_string(i));
  dir.write("MsgStore/J1.eml", "junk");
  // A file in a subfolder of the store, which the rebuild must not copy.
  dir.write("MsgStore/New/H0123.eml", "a drop, not a store file");
  dir.write("r/SPAM/spam0001", "sample");
  CorpusFiles corpora(dir.file("r"), dir.file("MsgStore"));
  ::testing::internal::CaptureStderr();
  // 60 good copies fill half of the maximum of 120, so 60 samples remain and the 40 with the
  // highest numbers go.
  EXPECT_TRUE(corpora.rebuildCorpora(120));
  ::testing::internal::GetCapturedStderr();
  auto hamm = dir.names("r/HAMM");
  EXPECT_EQ(hamm.size(), 120u);
  for (int i = 1; i <= 60; ++i) EXPECT_TRUE(dir.exists("r/HAMM/" + sampleName("hamm", i))) << i;
  for (int i = 61; i <= 100; ++i) EXPECT_FALSE(dir.exists("r/HAMM/" + sampleName("hamm", i))) << i;
  // The stale copy is overwritten with the store's content.
  EXPECT_EQ(dir.read("r/HAMM/H5.eml"), "good 5");
  EXPECT_EQ(dir.read("r/HAMM/B10.eml"), "good 10");
  EXPECT_EQ(dir.names("r/SPAM"), (std::vector<std::string>{"J1.eml", "spam0001"}));
}

TEST(RebuildCorpora, DefaultMaximumAndAMissingCorpus) {
  TempDir dir;
  dir.write("r/HAMM/hamm0001", "s");
  dir.write("r/HAMM/hamm0002", "s");
  dir.write("MsgStore/H1.eml", "g");
  CorpusFiles corpora(dir.file("r"), dir.file("MsgStore"));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // -1 asks for the default maximum; the missing SPAM folder makes the rebuild fail.
  EXPECT_FALSE(corpora.rebuildCorpora(-1));  // no SPAM folder
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  dir.mkdir("r/SPAM");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(corpora.rebuildCorpora(-1));
  ::testing::internal::GetCapturedStderr();
  // Under the default maximum both samples stay beside the new copy.
  EXPECT_EQ(dir.names("r/HAMM"), (std::vector<std::string>{"H1.eml", "hamm0001", "hamm0002"}));
}

// A corpus folder that is a link leads out of the corpus: the rebuild
// neither deletes nor writes through it, and still ends (no endless retry).
TEST(RebuildCorpora, ALinkedCorpusFolderIsLeftAsItIs) {
  TempDir dir;
  dir.write("outside/H1.eml", "not ours");
  dir.write("outside/hamm0001", "not ours either");
  dir.mkdir("r/SPAM");
  std::filesystem::create_directory_symlink(dir.file("outside"), dir.file("r/HAMM"));
  dir.write("MsgStore/H2.eml", "good");
  dir.write("MsgStore/J3.eml", "junk");
  CorpusFiles corpora(dir.file("r"), dir.file("MsgStore"));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The rebuild still succeeds: the linked HAMM folder is only logged, while SPAM gets its junk
  // copy.
  EXPECT_TRUE(corpora.rebuildCorpora(1));
  ::testing::internal::GetCapturedStderr();
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("RetrainBAO: " + dir.file("r/HAMM") + " is a symbolic link, not a corpus folder: left as it is"),
            std::string::npos)
      << log;
  EXPECT_EQ(dir.names("outside"), (std::vector<std::string>{"H1.eml", "hamm0001"}));
  EXPECT_EQ(dir.read("outside/H1.eml"), "not ours");
  EXPECT_EQ(dir.names("r/SPAM"), std::vector<std::string>{"J3.eml"});
}

TEST(FileCopy, NeitherFollowsALinkNorWaitsOnAFifo) {
  TempDir dir;
  dir.write("outside/secret", "secret");
  dir.mkdir("out");
  std::filesystem::create_symlink(dir.file("outside/secret"), dir.file("link.eml"));
  ASSERT_EQ(::mkfifo(dir.file("fifo.eml").c_str(), 0600), 0);
  // Neither a linked source nor a FIFO source is copied, and the FIFO is not waited on.
  for (const char* src : {"link.eml", "fifo.eml"}) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(fileCopy(dir.file(src), dir.file("out/copy.eml"))) << src;
    ::testing::internal::GetCapturedStdout();
  }
  EXPECT_TRUE(dir.names("out").empty());
  // A link planted where the copy is written is replaced, not written through.
  dir.write("src.eml", "message");
  std::filesystem::create_symlink(dir.file("outside/secret"), dir.file("out/dst.eml.qvcopy"));
  std::filesystem::create_symlink(dir.file("outside/secret"), dir.file("out/dst.eml"));
  // Links sit at both the working name and the target; the copy replaces them with a plain file
  // and the linked file keeps its content.
  EXPECT_TRUE(fileCopy(dir.file("src.eml"), dir.file("out/dst.eml")));
  EXPECT_EQ(dir.read("outside/secret"), "secret");
  EXPECT_EQ(dir.read("out/dst.eml"), "message");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("out/dst.eml")));
}

// A FIFO, a socket or a device in a corpus or the store is not a message:
// the rebuild passes it by instead of waiting on it for ever.
TEST(RebuildCorpora, AFifoIsPassedBy) {
  TempDir dir;
  dir.mkdir("r/HAMM");
  dir.mkdir("r/SPAM");
  dir.write("MsgStore/H1.eml", "good");
  // A FIFO named like a good store file and another in place of a sample; both are passed by.
  ASSERT_EQ(::mkfifo(dir.file("MsgStore/H2.eml").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir.file("r/HAMM/hamm0001").c_str(), 0600), 0);
  CorpusFiles corpora(dir.file("r"), dir.file("MsgStore"));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(corpora.rebuildCorpora(1500));
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(dir.read("r/HAMM/H1.eml"), "good");
  EXPECT_FALSE(dir.exists("r/HAMM/H2.eml"));
}

// A full disk while the corpora are written: the samples and the store
// copies that could not be written are counted in one line each, not said
// file by file.
TEST(CorpusOnAFullDisk, FilesThatCannotBeWrittenAreCountedInOneLine) {
  TempDir dir;
  for (int i = 1; i <= 40; ++i) dir.write("MsgStore/H" + std::to_string(i) + ".eml", "good");
  for (int i = 1; i <= 25; ++i) dir.write("MsgStore/J" + std::to_string(i) + ".eml", "junk");
  dir.mkdir("r/HAMM");
  dir.mkdir("r/SPAM");
  // Every write fails: 40 good and 25 junk copies make the 65 of one line, and the 2000-message
  // seeding, cut to 1500, makes another.
  rt::setWriteFault([](const std::string&) { return ENOSPC; });
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CorpusFiles corpora(dir.file("r"), dir.file("MsgStore"));
  EXPECT_TRUE(corpora.rebuildCorpora(1500));
  EXPECT_EQ(seedCorpus(dir.file("S"), "spam", 2000, {"a", "b"}, {2000, 700}, 1500), 0);
  ::testing::internal::GetCapturedStderr();
  std::string log = ::testing::internal::GetCapturedStdout();
  rt::setWriteFault({});
  EXPECT_EQ(occurrences(log, "No space left on device"), 2u) << log;
  // Three lines in all: the two failure lines and the line on the scaled seeding.
  EXPECT_EQ(occurrences(log, "\n"), 3u) << log;  // with the line on the scaled seeding
  EXPECT_NE(log.find("RetrainBAO: 65 copies of stored messages in " + dir.file("r") +
                     " could not be written; the first: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RetrainBAO: 1500 samples of " + dir.file("S") + " could not be written; the first: " +
                     dir.file("S/spam0001") + " (No space left on device)\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(dir.names("r/HAMM").empty());
  EXPECT_TRUE(dir.names("S").empty());
}

// Starting samples are not written onto a disk that has less room than they
// need with a margin: the mail's copies need it more. One line says so; with
// room they are written.
TEST(CorpusOnAFullDisk, SamplesAreNotWrittenWithoutRoomForThem) {
  struct Case {
    int64_t freeBytes;
    int written;
  } cases[] = {{3 * 1024 * 1024, 0}, {12 * 1024 * 1024, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.freeBytes);
    TempDir dir;
    rt::setFreeSpace([&](const std::string&) { return std::optional<int64_t>(c.freeBytes); });
    ::testing::internal::CaptureStdout();
    // About 4 MB of samples (a block each at least).
    int written = seedCorpus(dir.file("HAMM"), "hamm", 1000, {"a", "b"}, {1000, 500}, 1500);
    std::string log = ::testing::internal::GetCapturedStdout();
    rt::setFreeSpace({});
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(dir.names("HAMM").size(), size_t(c.written));
    if (c.written == 0) {
      EXPECT_EQ(log, "RetrainBAO: " + dir.file("HAMM") + " is not seeded: its samples need 4000 KB and the disk has " +
                         "3072 KB free\n");
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

}  // namespace
}  // namespace email::retrain
