#include "desktop_common/RegistryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "common/testing/TempDir.h"

namespace desktop {
namespace {

const char* kExport =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n"
    "\"AppPath\"=\"C:\\\\Program Files\\\\Quelvane\"\r\n"
    "\"Version\"=\"2.1 \\\"beta\\\"\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000002]\r\n"
    "\"POP3 Skip Account\"=dword:00000001\r\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001]\r\n"
    "\"POP3 Server\"=\"pop.example.com\"\r\n";

TEST(RegistryData, ReadsTheExportFormAndWritesItBackByteForByte) {
  RegistryData d = RegistryData::parse(kExport);
  EXPECT_EQ(d.readString("\\Software\\Quelvane\\", "apppath"), "C:\\Program Files\\Quelvane");
  EXPECT_EQ(d.readString("software\\QUELVANE", "Version"), "2.1 \"beta\"");
  EXPECT_EQ(d.readBool("\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000002", "POP3 Skip Account"), true);
  EXPECT_EQ(d.text(), kExport);
}

TEST(RegistryData, KeysExistThroughTheirSubkeysAndListInAscendingOrderWithoutCase) {
  RegistryData d = RegistryData::parse(kExport);
  EXPECT_TRUE(d.keyExists("\\Software\\Microsoft\\Internet Account Manager\\Accounts"));
  EXPECT_TRUE(d.keyExists("\\software\\microsoft"));
  EXPECT_FALSE(d.keyExists("\\Software\\Microsoft\\Internet"));
  EXPECT_EQ(d.subKeyNames("\\Software\\Microsoft\\Internet Account Manager\\Accounts"),
            (std::vector<std::string>{"00000001", "00000002"}));
  d.writeString("Software\\A\\beta", "x", "1");
  d.writeString("Software\\A\\Alpha", "x", "1");
  d.writeString("Software\\A\\alpha\\deeper", "x", "1");
  EXPECT_EQ(d.subKeyNames("Software\\A"), (std::vector<std::string>{"Alpha", "beta"}));
}

TEST(RegistryData, AValueOfAnotherTypeIsARegistryError) {
  RegistryData d = RegistryData::parse(kExport);
  const std::string acct = "Software\\Microsoft\\Internet Account Manager\\Accounts\\00000002";
  EXPECT_THROW(d.readString(acct, "POP3 Skip Account"), RegistryError);
  EXPECT_THROW(d.readBool(acct, "Blob"), RegistryError);
  EXPECT_EQ(d.readString(acct, "missing"), std::nullopt);
  try {
    d.readBool("Software\\Quelvane", "AppPath");
    FAIL();
  } catch (const RegistryError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'AppPath'");
  }
}

TEST(RegistryData, WritesKeepTheNamesSpellingAndDeleteRemovesOneValue) {
  RegistryData d;
  d.writeString("Software\\Quelvane", "AppPath", "/opt/a");
  d.writeString("SOFTWARE\\quelvane", "APPPATH", "/opt/b");
  d.writeDword("Software\\Quelvane", "Port", 995);
  EXPECT_EQ(d.text(),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n"
            "\"AppPath\"=\"/opt/b\"\r\n"
            "\"Port\"=dword:000003e3\r\n");
  EXPECT_TRUE(d.deleteValue("Software\\Quelvane", "port"));
  EXPECT_FALSE(d.deleteValue("Software\\Quelvane", "port"));
  EXPECT_FALSE(d.valueExists("Software\\Quelvane", "Port"));
}

TEST(RegistryData, OtherRootsAndBrokenLinesAreLeftOut) {
  RegistryData d = RegistryData::parse(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\X]\n\"a\"=\"1\"\n[HKEY_CURRENT_USER\\Software\\Y]\n"
      "\"open=\"x\nnot a value\n\"b\"=\"2\"\n");
  EXPECT_FALSE(d.keyExists("Software\\X"));
  EXPECT_EQ(d.readString("Software\\Y", "b"), "2");
  EXPECT_EQ(d.subKeyNames("Software\\Y").size(), 0u);
}

TEST(RegistryFile, AMissingFileReadsEmptyAndUpdatesWriteAPrivateFileInFolders) {
  common::testing::TempDir dir;
  RegistryFile reg(dir.file("config/Quelvane/HKCU.reg"));
  auto empty = reg.read();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->keyExists("Software\\Quelvane"));
  ASSERT_TRUE(reg.update([](RegistryData& d) {
    d.writeString("Software\\Quelvane", "Version", "1.0");
    return true;
  }));
  struct stat st {};
  ASSERT_EQ(::stat(reg.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(reg.read()->readString("Software\\Quelvane", "Version"), "1.0");
  // A change that asks for no write leaves the file as it is.
  std::string before = dir.read("config/Quelvane/HKCU.reg");
  EXPECT_TRUE(reg.update([](RegistryData& d) {
    d.writeString("Software\\Quelvane", "Version", "9");
    return false;
  }));
  EXPECT_EQ(dir.read("config/Quelvane/HKCU.reg"), before);
}

TEST(RegistryFile, WritersAtOnceLoseNoChange) {
  common::testing::TempDir dir;
  RegistryFile reg(dir.file("HKCU.reg"));
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&reg, t] {
      for (int i = 0; i < 10; ++i)
        reg.update([&](RegistryData& d) {
          d.writeDword("Software\\T" + std::to_string(t), "v" + std::to_string(i), uint32_t(i));
          return true;
        });
    });
  }
  for (auto& w : writers) w.join();
  auto d = reg.read();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(d->readDword("Software\\T" + std::to_string(t), "v" + std::to_string(i)), uint32_t(i));
}

TEST(RegistryFile, TheDefaultPathFollowsTheEnvironment) {
  ::setenv("QV_REGISTRY_FILE", "/tmp/x.reg", 1);
  EXPECT_EQ(RegistryFile::defaultPath(), "/tmp/x.reg");
  ::unsetenv("QV_REGISTRY_FILE");
  ::setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
  EXPECT_EQ(RegistryFile::defaultPath(), "/home/u/.cfg/Quelvane/HKCU.reg");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(RegistryFile::defaultPath(), "/home/u/.config/Quelvane/HKCU.reg");
}

}  // namespace
}  // namespace desktop
