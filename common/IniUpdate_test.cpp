/*
 * Tests editing INI text and files. A table of cases runs setValue on a text and compares the
 * whole output. Reading checks that values are trimmed and that the first line wins. The file
 * tests check that a declined change leaves the file untouched, that a write sets mode 0600 and
 * keeps CR LF, that a missing file is created with LF line ends, and that an unreachable folder
 * fails.
 */
#include "common/IniUpdate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/testing/TempDir.h"

namespace common {
namespace {

TEST(IniText, SetValueTable) {
  struct Case {
    const char* what;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  // Each case gives the text before, the arguments to setValue and the whole text expected after,
  // so every byte outside the edited line is compared too.
  const Case cases[] = {
      {"in place, without case, the line's own spelling kept", "[Advanced]\r\nIMAP.PassWord=old\r\nIMAP.Host=h\r\n",
       "advanced", "IMAP.Password", "new", "[Advanced]\r\nIMAP.PassWord=new\r\nIMAP.Host=h\r\n"},
      {"blanks around the old key go", "[A]\n  Key = v \n", "A", "key", "w", "[A]\nKey=w\n"},
      {"only the first of two lines", "[A]\nk=1\nk=2\n", "A", "K", "3", "[A]\nk=3\nk=2\n"},
      {"the same key in another section is not it", "[B]\nk=1\n[A]\nx=1\n", "A", "k", "2", "[B]\nk=1\n[A]\nx=1\nk=2\n"},
      {"a new key after the section's last key, before blank lines", "[A]\nx=1\n\n; note\n[B]\ny=2\n", "A", "z", "3",
       "[A]\nx=1\nz=3\n\n; note\n[B]\ny=2\n"},
      {"a new section at the end", "[A]\nx=1", "Filter", "Spam.Words", "a,b", "[A]\nx=1\n[Filter]\nSpam.Words=a,b\n"},
      {"an empty file", "", "Filter", "Spam.Words", "", "[Filter]\nSpam.Words=\n"},
      {"comments and a key-like comment stay", "[A]\n;k=1\n#k=2\nk=3\n", "A", "k", "4", "[A]\n;k=1\n#k=2\nk=4\n"},
      {"an empty section gets its key", "[A]\n[B]\n", "a", "k", "v", "[A]\nk=v\n[B]\n"},
      {"a value with = and blanks is written as it stands", "[A]\n", "A", "k", " a=b ", "[A]\nk= a=b \n"},
  };
  for (const Case& c : cases) {
    IniText ini(c.before);
    ini.setValue(c.section, c.key, c.value);
    // c.what names the failing case in the message.
    EXPECT_EQ(ini.text(), c.after) << c.what;
  }
}

TEST(IniText, ValueReadsTheFirstLineOfTheKeyInItsSection) {
  IniText ini("[System]\nk = v \n[Advanced]\nK=w\nk=x\n");
  // The value is trimmed, and in Advanced the first of "K" and "k" wins.
  EXPECT_EQ(ini.value("system", "K"), "v");
  EXPECT_EQ(ini.value("ADVANCED", "k"), "w");
  EXPECT_EQ(ini.value("Other", "k"), std::nullopt);
}

TEST(UpdateIniFile, WritesAPrivateFileAtomicallyAndOnlyWhenAsked) {
  testing::TempDir dir;
  std::string path = dir.write("Quelvane.cfg", "[System]\r\nA=1\r\n");
  ::chmod(path.c_str(), 0644);
  EXPECT_TRUE(updateIniFile(path, [](IniText& ini) {
    ini.setValue("System", "a", "2");
    return false;
  }));
  // The change returned false, so the file is left byte for byte as it was.
  EXPECT_EQ(dir.read("Quelvane.cfg"), "[System]\r\nA=1\r\n");
  EXPECT_TRUE(updateIniFile(path, [](IniText& ini) {
    ini.setValue("System", "a", "2");
    return true;
  }));
  EXPECT_EQ(dir.read("Quelvane.cfg"), "[System]\r\nA=2\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A missing file is made.
  EXPECT_TRUE(updateIniFile(dir.file("filter.cfg"), [](IniText& ini) {
    ini.setValue("Filter", "Safe.Addresses", "a@b.c");
    return true;
  }));
  // A new file has no line ends to copy, so LF is used.
  EXPECT_EQ(dir.read("filter.cfg"), "[Filter]\nSafe.Addresses=a@b.c\n");
  // A path inside a folder that does not exist makes the update fail.
  EXPECT_FALSE(updateIniFile(dir.file("no/such/folder/x.cfg"), [](IniText&) { return true; }));
}

}  // namespace
}  // namespace common
