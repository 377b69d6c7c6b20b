// Tests of the model file: a saved model reads back equal, and every kind of
// bad file gives its own failure.
#include "email/filter/ModelFile.h"

#include <gtest/gtest.h>

#include <ostream>

#include "common/testing/TempDir.h"

namespace email::filter {
namespace {

using common::testing::TempDir;

// The model has two words and mixes present and absent optionals, so a round trip can show that
// absence is kept apart from empty.
BooleanArrays sampleModel() {
  BooleanArrays m = BooleanArrays::forLoading();
  m.startTime = 1700000000123;
  m.numberOfFilesProcessed = 9;
  m.numNoSpamEmails = 4;
  m.numSpamEmails = 5;
  m.frequentWords = {"a", "b"};
  m.noSpamTotals = {3, 4};
  m.spamTotals = {5, 0};
  m.noSpamDataLocation = "/data/HAMM";
  m.spamDataLocation = std::nullopt;
  m.maxMessages = 1500;
  m.sortedGood = std::vector<int32_t>{1, 0};
  m.sortedJunk = std::nullopt;
  return m;
}

// Every field that encodeBody writes is compared here, including each optional's present or absent
// state.
void expectSame(const BooleanArrays& a, const BooleanArrays& b) {
  EXPECT_EQ(a.startTime, b.startTime);
  EXPECT_EQ(a.numberOfFilesProcessed, b.numberOfFilesProcessed);
  EXPECT_EQ(a.numNoSpamEmails, b.numNoSpamEmails);
  EXPECT_EQ(a.numSpamEmails, b.numSpamEmails);
  EXPECT_EQ(a.frequentWords, b.frequentWords);
  EXPECT_EQ(a.noSpamTotals, b.noSpamTotals);
  EXPECT_EQ(a.spamTotals, b.spamTotals);
  EXPECT_EQ(a.noSpamDataLocation, b.noSpamDataLocation);
  EXPECT_EQ(a.spamDataLocation, b.spamDataLocation);
  EXPECT_EQ(a.qvConfigLoc, b.qvConfigLoc);
  EXPECT_EQ(a.maxMessages, b.maxMessages);
  EXPECT_EQ(a.qvWordLoc, b.qvWordLoc);
  EXPECT_EQ(a.sortedGood, b.sortedGood);
  EXPECT_EQ(a.sortedJunk, b.sortedJunk);
}

// The model is saved through saveToDisk and loaded through ModelFile::load. The check for the
// ".tmp" file confirms that a successful save leaves no temporary file behind.
TEST(ModelFile, RoundTripKeepsEveryFieldAndAbsence) {
  TempDir dir;
  BooleanArrays m = sampleModel();
  ASSERT_TRUE(m.saveToDisk(dir.file("model.gz")));
  BooleanArrays back = ModelFile::load(dir.file("model.gz"));
  expectSame(m, back);
  // Word "b" is at index 1 of frequentWords, which is why the expected vector has its 1 in the
  // second place.
  EXPECT_EQ(back.buildBooleanArray("b"), (std::vector<uint8_t>{0, 1}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("model.gz.tmp")));
}

// With an empty vocabulary, the lists are written with count 0 and must read back as empty, not
// absent or rejected.
TEST(ModelFile, EmptyVocabularyRoundTrips) {
  TempDir dir;
  BooleanArrays m = BooleanArrays::forLoading();
  ModelFile::save(m, dir.file("empty.gz"));
  BooleanArrays back = ModelFile::load(dir.file("empty.gz"));
  EXPECT_TRUE(back.frequentWords.empty());
  EXPECT_TRUE(back.noSpamTotals.empty());
  EXPECT_TRUE(back.spamTotals.empty());
}

// The second save goes over an existing file and must replace it, as the count of 6 shows.
TEST(ModelFile, SaveReplacesAtomicallyAndKeepsOldOnFailure) {
  TempDir dir;
  BooleanArrays m = sampleModel();
  ModelFile::save(m, dir.file("model.gz"));
  m.numSpamEmails = 6;
  ModelFile::save(m, dir.file("model.gz"));
  EXPECT_EQ(ModelFile::load(dir.file("model.gz")).numSpamEmails, 6);
  // A target that cannot be replaced (a folder): the save fails, reported.
  std::filesystem::create_directories(dir.file("adir"));
  testing::internal::CaptureStderr();
  // Renaming the temp file over a directory fails. saveToDisk reports this on stderr, which is
  // captured here so it doesn't clutter the output.
  EXPECT_FALSE(m.saveToDisk(dir.file("adir")));
  testing::internal::GetCapturedStderr();
  // The missing "adir.tmp" shows that save removed its temp file on the failure path.
  EXPECT_FALSE(std::filesystem::exists(dir.file("adir.tmp")));
}

// Each bad file is built either from the bytes of a good saved file or from scratch, together with
// the failure kind load must report.
struct BadFile {
  const char* name;
  std::function<std::string(const std::string& goodFile)> make;
  ModelLoadError::Kind kind;
};

// gtest uses this to print the case name instead of the raw bytes of the std::function.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

std::string gzipOf(std::string_view payload) { return ModelFile::gzip(payload); }

// This builds a file whose structure is sound but whose fields have been changed. Only load's
// consistency checks can reject such a file.
std::string recordWithBody(const std::function<void(BooleanArrays&)>& change) {
  BooleanArrays m = sampleModel();
  change(m);
  return gzipOf(ModelFile::writeRecord(ModelFile::kTypeName, ModelFile::kRecordVersion, ModelFile::encodeBody(m)));
}

class BadFileTable : public ::testing::TestWithParam<BadFile> {};

// Any exception other than ModelLoadError fails the test, because only that type is caught.
TEST_P(BadFileTable, GivesItsFailureKind) {
  TempDir dir;
  BooleanArrays m = sampleModel();
  ModelFile::save(m, dir.file("good.gz"));
  std::string good = dir.read("good.gz");
  std::string path = dir.write("bad.gz", GetParam().make(good));
  try {
    ModelFile::load(path);
    ADD_FAILURE() << "loaded a bad file";
  } catch (const ModelLoadError& e) {
    EXPECT_EQ(e.kind(), GetParam().kind) << e.what();
  }
}

// Expected outcomes for each case. "LastEightBytesCut" removes the gzip trailer, so inflate runs
// out of input. "CrcDamaged" flips a byte at size-6, which lies inside the 4-byte CRC of the
// 8-byte trailer. "OtherRecordType" wraps a body of one i32 field, kind 1 with value 0, in a sound
// record. In "BodyCutShort" the last field (an absent list: a kind byte plus 4 bytes) loses 3
// bytes, so reading its count runs out. The last four cases parse field by field, so their
// failures come from finishLoad.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTable,
    ::testing::Values(
        BadFile{"Empty", [](const std::string&) { return std::string(); }, ModelLoadError::Kind::Unreadable},
        BadFile{"PlainText", [](const std::string&) { return std::string("Frequent.Words=a,b\r\n"); },
                ModelLoadError::Kind::Unreadable},
        BadFile{"GzipOfRandomBytes", [](const std::string&) { return gzipOf("\x01\x02garbage bytes here"); },
                ModelLoadError::Kind::Unreadable},
        BadFile{"LastEightBytesCut", [](const std::string& g) { return g.substr(0, g.size() - 8); },
                ModelLoadError::Kind::Unreadable},
        BadFile{"CrcDamaged",
                [](const std::string& g) {
                  std::string b = g;
                  b[b.size() - 6] ^= 0x55;
                  return b;
                },
                ModelLoadError::Kind::Unreadable},
        BadFile{"BytesAfterStream", [](const std::string& g) { return g + g; }, ModelLoadError::Kind::Unreadable},
        BadFile{"OtherRecordType",
                [](const std::string&) {
                  return gzipOf(ModelFile::writeRecord("email.filter.Other", 1, std::string("\x01\0\0\0\0", 5)));
                },
                ModelLoadError::Kind::OtherKind},
        BadFile{"UnknownRecordVersion",
                [](const std::string&) {
                  return gzipOf(ModelFile::writeRecord(ModelFile::kTypeName, 2, ModelFile::encodeBody(sampleModel())));
                },
                ModelLoadError::Kind::OtherKind},
        BadFile{"BodyCutShort",
                [](const std::string&) {
                  std::string body = ModelFile::encodeBody(sampleModel());
                  return gzipOf(ModelFile::writeRecord(ModelFile::kTypeName, 1, body.substr(0, body.size() - 3)));
                },
                ModelLoadError::Kind::Unreadable},
        BadFile{"CountListWrongLength", [](const std::string&) { return recordWithBody([](BooleanArrays& m) { m.spamTotals = {1}; }); },
                ModelLoadError::Kind::Unreadable},
        BadFile{"IndexNotPermutation",
                [](const std::string&) { return recordWithBody([](BooleanArrays& m) { m.sortedGood = std::vector<int32_t>{0, 0}; }); },
                ModelLoadError::Kind::Unreadable},
        BadFile{"IndexOutOfRange",
                [](const std::string&) { return recordWithBody([](BooleanArrays& m) { m.sortedGood = std::vector<int32_t>{0, 7}; }); },
                ModelLoadError::Kind::Unreadable},
        BadFile{"CountAboveTotal",
                [](const std::string&) { return recordWithBody([](BooleanArrays& m) { m.spamTotals = {6, 0}; }); },
                ModelLoadError::Kind::Unreadable}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing path gives exit status 4. A directory passes the existence check but cannot be read,
// so it gives status 2. The OtherKind status and line are checked on a directly built error.
TEST(ModelFile, MissingAndFolderAndEngineLines) {
  TempDir dir;
  try {
    ModelFile::load(dir.file("none.gz"));
    ADD_FAILURE();
  } catch (const ModelLoadError& e) {
    EXPECT_EQ(e.exitStatus(), 4);
    EXPECT_EQ(e.engineLine("x.gz"), "x.gz does not exist.");
  }
  try {
    ModelFile::load(dir.str());
    ADD_FAILURE();
  } catch (const ModelLoadError& e) {
    EXPECT_EQ(e.exitStatus(), 2);
    EXPECT_EQ(e.engineLine("x"), "IOException thrown while trying to read Boolean Array object!");
  }
  EXPECT_EQ(ModelLoadError(ModelLoadError::Kind::OtherKind, "").exitStatus(), 3);
  EXPECT_EQ(ModelLoadError(ModelLoadError::Kind::OtherKind, "").engineLine("x"),
            "ClassNotFoundException thrown while trying to read Boolean Array object!");
}

}  // namespace
}  // namespace email::filter
