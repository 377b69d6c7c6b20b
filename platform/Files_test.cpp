/*
 * Tests readOutsideFile against regular files, files over the limit, FIFOs, devices, folders,
 * links and missing paths, and checks that the files and folders this code creates come out
 * private even under a permissive umask. The OutsideFileTest fixture gives each test a fresh
 * folder named after the process id and removes it afterwards. Its put helper writes a file in
 * that folder and returns its path.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/FileHandle.h"

namespace fs = std::filesystem;

namespace {

// Every test that uses this fixture gets its own scratch folder, which TearDown removes whole.
class OutsideFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv_outside_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string put(const std::string& name, const std::string& data) {
    std::string p = (dir_ / name).string();
    // The temporary ofstream is flushed and closed at the end of the statement, so the file is
    // complete before the path is returned.
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  fs::path dir_;
};

TEST_F(OutsideFileTest, ARegularFileWithinTheLimitIsReadWhole) {
  // The text is exactly 13 bytes, so it sits right at the limit and must be read whole.
  auto r = platform::readOutsideFile(put("a.vcf", "BEGIN:VCARD\r\n"), 13);
  ASSERT_TRUE(r.data) << r.error;
  EXPECT_EQ(*r.data, "BEGIN:VCARD\r\n");
}

TEST_F(OutsideFileTest, AFileOverTheLimitIsRefusedAsTooLarge) {
  // Fourteen bytes is one byte over; the error text has to name the limit of 13.
  auto r = platform::readOutsideFile(put("b.vcf", std::string(14, 'x')), 13);
  EXPECT_FALSE(r.data);
  EXPECT_TRUE(r.tooLarge);
  EXPECT_NE(r.error.find("13"), std::string::npos) << r.error;
}

// What is not a regular file is refused at once: a FIFO nobody writes to
// would block an ordinary open for ever, and a device reads without end.
TEST_F(OutsideFileTest, AFifoADeviceAndAFolderAreRefusedWithoutWaiting) {
  std::string fifo = (dir_ / "drop.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link leads to a device, so it is refused even though links are followed by default.
  fs::create_symlink("/dev/zero", dir_ / "zero.vcf");
  fs::create_directory(dir_ / "folder.vcf");
  auto start = std::chrono::steady_clock::now();
  for (std::string p : {fifo, (dir_ / "zero.vcf").string(), std::string("/dev/zero"),
                        (dir_ / "folder.vcf").string()}) {
    auto r = platform::readOutsideFile(p, 1 << 20);
    EXPECT_FALSE(r.data) << p;
    EXPECT_FALSE(r.tooLarge) << p;
    EXPECT_FALSE(r.error.empty()) << p;
  }
  // A FIFO opened without O_NONBLOCK, or a device read to its end, would push the loop past this
  // bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(OutsideFileTest, ALinkToARegularFileIsFollowedOnlyWhenAsked) {
  put("target.eml", "Subject: x\r\n\r\n");
  fs::create_symlink(dir_ / "target.eml", dir_ / "link.eml");
  std::string link = (dir_ / "link.eml").string();
  EXPECT_TRUE(platform::readOutsideFile(link, 100, true).data);
  // With followLinks false, the O_NOFOLLOW open refuses the link itself.
  EXPECT_FALSE(platform::readOutsideFile(link, 100, false).data);
}

TEST_F(OutsideFileTest, AMissingFileSaysWhy) {
  auto r = platform::readOutsideFile((dir_ / "gone.vcf").string(), 100);
  EXPECT_FALSE(r.data);
  EXPECT_FALSE(r.error.empty());
}

}  // namespace

// What the programs write is their user's alone, even under an open
// file-creation mask (a program that has not called usePrivateModes yet, a
// library's own writes aside).
TEST_F(OutsideFileTest, FilesAndFoldersAreMadeForTheirUserAlone) {
  // Umask 022 leaves group and other read bits in place, so modes of 0600 and 0700 can only come
  // from the code's own creation modes.
  mode_t old = ::umask(022);
  std::string atomic = (dir_ / "mailrec.dat").string();
  EXPECT_TRUE(platform::writeFileAtomic(atomic, "x"));
  std::string created = (dir_ / "J1.eml").string();
  EXPECT_TRUE(platform::FileHandle::createNew(created).valid());
  std::string appended = (dir_ / "Quelvane.log").string();
  EXPECT_TRUE(platform::appendToFile(appended, "line\n"));
  std::string nested = (dir_ / "Retrain" / "HAMM").string();
  // The trailing slash exercises makeDirectory's handling of an empty filename, and both Retrain
  // and HAMM must be created.
  EXPECT_TRUE(platform::makeDirectory(nested + "/"));
  ::umask(old);
  auto mode = [](const std::string& p) {
    struct stat st {};
    // 0xfff cannot equal any permission value, so a failed stat fails the checks below.
    return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0xfffu;
  };
  for (const auto& f : {atomic, created, appended}) EXPECT_EQ(mode(f), 0600u) << f;
  for (const auto& d : {(dir_ / "Retrain").string(), nested}) EXPECT_EQ(mode(d), 0700u) << d;

  platform::usePrivateModes();
  // umask returns the previous mask, which reads back what usePrivateModes set while restoring the
  // test's own mask.
  mode_t now = ::umask(old);
  EXPECT_EQ(now, mode_t(077));
}
