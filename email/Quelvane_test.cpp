#include "email/Quelvane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LockFile.h"
#include "email/testing/InFolder.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace email {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using InFolder = testing::InFolder;

int deadProcessId() {
  auto pid = platform::startProgram("/bin/true", {});
  EXPECT_TRUE(pid);
  platform::waitProgram(*pid);
  return *pid;
}

std::string cleanup() {
  ::testing::internal::CaptureStdout();
  startupCleanup();
  return ::testing::internal::GetCapturedStdout();
}

TEST(TemporaryOwner, NamesOfInterruptedWrites) {
  struct Case {
    const char* name;
    std::optional<int> pid;
  } cases[] = {
      {"mailrec.dat.tmp123", 123},   {"H42.eml.tmp7", 7},          {"mailrec.lock.tmp55.3", 55},
      {"notes.tmp", std::nullopt},   {".tmp12", std::nullopt},     {"a.tmp12x", std::nullopt},
      {"a.tmp12.", std::nullopt},    {"H1.eml", std::nullopt},     {"a.tmp1234567890", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temporaryOwner(c.name), c.pid) << c.name;
}

TEST_F(InFolder, StartUpDeletesALeftoverAddressBookMarker) {
  write("AddrRead");
  std::string out = cleanup();
  EXPECT_THAT(out, HasSubstr("STARTUP : Deleting AddrRead\n"));
  EXPECT_FALSE(platform::fileExists("AddrRead"));
}

TEST_F(InFolder, StartUpRemovesTemporariesOfProcessesThatAreGone) {
  const std::string dead = std::to_string(deadProcessId());
  const std::string self = std::to_string(platform::currentProcessId());
  // Process 1 is alive but runs another program.
  const std::vector<std::string> gone = {"mailrec.dat.tmp" + dead, "mailrec.lock.tmp" + dead + ".3",
                                         "Quelvane.dat.tmp1", "MsgStore/H5.eml.tmp" + dead, "MsgStore/J6.eml.tmp1"};
  const std::vector<std::string> kept = {"mailrec.dat.tmp" + self, "MsgStore/J7.eml.tmp" + self, "MsgStore/H8.eml",
                                         "notes.tmp", "MsgStore/New/H9.eml.tmp" + dead};
  for (const auto& name : gone) write(name, "cut");
  for (const auto& name : kept) write(name, "x");
  std::string out = cleanup();
  for (const auto& name : gone) {
    EXPECT_FALSE(platform::fileExists(name)) << name;
    EXPECT_THAT(out, HasSubstr("STARTUP : Deleting " + name + "\n"));
  }
  for (const auto& name : kept) EXPECT_TRUE(platform::fileExists(name)) << name;
}

TEST_F(InFolder, StartUpDeletesALockNobodyHoldsWhateverProcessItNames) {
  write("mailrec.lock", "1\n");  // process 1 is alive
  std::string out = cleanup();
  EXPECT_THAT(out, HasSubstr("STARTUP : Deleting MailRec LOCK flag\n"));
  EXPECT_FALSE(platform::fileExists("mailrec.lock"));
}

TEST_F(InFolder, StartUpLeavesALockAWriterHolds) {
  common::LockFile tool("mailrec.lock");
  ASSERT_TRUE(tool.tryLock());
  std::string out = cleanup();
  EXPECT_THAT(out, Not(HasSubstr("STARTUP : Deleting MailRec LOCK flag")));
  EXPECT_THAT(out, HasSubstr("STARTUP : MailRec LOCK held by process " +
                             std::to_string(platform::currentProcessId()) + ", left in place\n"));
  EXPECT_TRUE(platform::fileExists("mailrec.lock"));
  EXPECT_TRUE(tool.unlock());
}

}  // namespace
}  // namespace email
