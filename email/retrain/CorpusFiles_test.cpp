#include "email/retrain/CorpusFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/TempDir.h"

namespace email::retrain {
namespace {

using common::testing::TempDir;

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
  for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<char>(i * 7));
  dir.write("src.eml", bytes);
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
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(fileCopy(c.src, c.dst));
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.rfind("Exception in fileCopy(" + c.src + " , " + c.dst + " , false)\n\t", 0), 0u) << log;
  }
  EXPECT_TRUE(dir.names("out").empty());
}

TEST(SeedCorpus, SamplesReproduceTheCounts) {
  TempDir dir;
  EXPECT_EQ(seedCorpus(dir.file("HAMM"), "hamm", 3, {"a", "b", "c"}, {3, 1, 2}), 3);
  EXPECT_EQ(dir.names("HAMM"), (std::vector<std::string>{"hamm0001", "hamm0002", "hamm0003"}));
  EXPECT_EQ(dir.read("HAMM/hamm0001"), "a b ");
  EXPECT_EQ(dir.read("HAMM/hamm0002"), "a c ");
  EXPECT_EQ(dir.read("HAMM/hamm0003"), "a c ");
}

TEST(SeedCorpus, OnlyAnEmptyFolderAndAPositiveTotal) {
  TempDir dir;
  dir.write("HAMM/H1.eml", "mine");
  EXPECT_EQ(seedCorpus(dir.file("HAMM"), "hamm", 3, {"a"}, {1}), 0);
  EXPECT_EQ(dir.names("HAMM"), std::vector<std::string>{"H1.eml"});
  // No junk read: the folder is made, with no sample.
  EXPECT_EQ(seedCorpus(dir.file("SPAM"), "spam", 0, {"a"}, {0}), 0);
  EXPECT_TRUE(dir.names("SPAM").empty());
  // An inconsistent model (a positive count, a total of 0) writes nothing and does not crash.
  EXPECT_EQ(seedCorpus(dir.file("S2"), "spam", 0, {"a", "b"}, {2, 5}), 0);
  EXPECT_TRUE(dir.names("S2").empty());
}

TEST(SeedCorpus, SampleNames) {
  EXPECT_EQ(sampleName("hamm", 1), "hamm0001");
  EXPECT_EQ(sampleName("spam", 9999), "spam9999");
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
  std::filesystem::create_symlink(dir.file("outside/H99.eml"), dir.file("r/HAMM/H99.eml"));
  CorpusFiles corpora(dir.file("r"), dir.file("MsgStore"));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(corpora.purgeBAO());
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
  EXPECT_FALSE(corpora.purgeBAO());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "HAMM: deleted 0\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "RetrainBAO.getNewEmail() junk baoList == null\n");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(CorpusFiles(dir.file("none"), dir.file("MsgStore")).purgeBAO());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "RetrainBAO.getNewEmail() hamm baoList == null\n");
}

TEST(PurgeSmallest, LastSmallNamesGoFirstNeverTheFirstNorLargeOnes) {
  TempDir dir;
  for (const char* n : {"a", "b", "c", "d"}) dir.write(std::string("c/") + n, "x");
  std::filesystem::resize_file(dir.file("c/c"), 10'000'000);  // sparse; exactly the limit
  CorpusFiles::purgeSmallest(dir.file("c"), {"a", "b", "c", "d"}, 5);
  EXPECT_EQ(dir.names("c"), (std::vector<std::string>{"a", "c"}));
  dir.write("one/only", "x");
  CorpusFiles::purgeSmallest(dir.file("one"), {"only"}, 100);
  EXPECT_EQ(dir.names("one"), std::vector<std::string>{"only"});
}

TEST(RebuildCorpora, TrimsSamplesBeyondTheMaximumAndCopiesTheStore) {
  TempDir dir;
  for (int i = 1; i <= 100; ++i) dir.write("r/HAMM/" + sampleName("hamm", i), "sample");
  dir.write("r/HAMM/H5.eml", "stale copy");
  for (int i = 1; i <= 60; ++i) dir.write("MsgStore/" + std::string(i % 10 ? "H" : "B") + std::to_string(i) + ".eml", "good " + std::to_string(i));
  dir.write("MsgStore/J1.eml", "junk");
  dir.write("MsgStore/New/H0123.eml", "a drop, not a store file");
  dir.write("r/SPAM/spam0001", "sample");
  CorpusFiles corpora(dir.file("r"), dir.file("MsgStore"));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(corpora.rebuildCorpora(120));
  ::testing::internal::GetCapturedStderr();
  auto hamm = dir.names("r/HAMM");
  EXPECT_EQ(hamm.size(), 120u);
  for (int i = 1; i <= 60; ++i) EXPECT_TRUE(dir.exists("r/HAMM/" + sampleName("hamm", i))) << i;
  for (int i = 61; i <= 100; ++i) EXPECT_FALSE(dir.exists("r/HAMM/" + sampleName("hamm", i))) << i;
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
  EXPECT_FALSE(corpora.rebuildCorpora(-1));  // no SPAM folder
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  dir.mkdir("r/SPAM");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(corpora.rebuildCorpora(-1));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(dir.names("r/HAMM"), (std::vector<std::string>{"H1.eml", "hamm0001", "hamm0002"}));
}

}  // namespace
}  // namespace email::retrain
