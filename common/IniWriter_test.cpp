#include "common/IniWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/IniFile.h"
#include "common/testing/TempDir.h"

namespace common {
namespace {

TEST(IniText, SetValueCases) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      // an existing key keeps its place and spelling; no blanks around "="
      {"[Filter]\r\nSAFE.addresses = a@b\r\nX=1\r\n", "filter", "Safe.Addresses", "c@d",
       "[Filter]\r\nSAFE.addresses=c@d\r\nX=1\r\n"},
      // a missing key goes after the last line of its section
      {"[System]\r\nA=1\r\n\r\n[Debug]\r\nB=2\r\n", "SYSTEM", "DS.Timeout", "30",
       "[System]\r\nA=1\r\nDS.Timeout=30\r\n\r\n[Debug]\r\nB=2\r\n"},
      // a missing section goes at the end
      {"[System]\r\nA=1\r\n", "Application", "top", "5", "[System]\r\nA=1\r\n[Application]\r\ntop=5\r\n"},
      // an empty file
      {"", "Application", "left", "7", "[Application]\r\nleft=7\r\n"},
      // comments stay; LF files stay LF; the first match is changed
      {"; note\n[A]\n;k=0\nk=1\nk=2\n", "A", "k", "9", "; note\n[A]\n;k=0\nk=9\nk=2\n"},
      // a value with commas and quotes is written as it stands
      {"[Filter]\r\n", "Filter", "Mailing.Lists", "\"a b\",c", "[Filter]\r\nMailing.Lists=\"a b\",c\r\n"},
      // the same key in another section is another key
      {"[B]\nk=1\n[A]\nx=1\n", "A", "k", "2", "[B]\nk=1\n[A]\nx=1\nk=2\n"},
      // an empty section gets its key before the next section
      {"[A]\n[B]\n", "a", "k", "v", "[A]\nk=v\n[B]\n"},
  };
  for (const auto& c : cases) {
    IniText ini(c.before);
    ini.setValue(c.section, c.key, c.value);
    EXPECT_EQ(ini.str(), c.after) << c.before;
  }
}

TEST(IniText, ValueReadsLikeTheReader) {
  IniText ini("[System]\r\nRetrain.Remind = yes \r\n");
  EXPECT_EQ(ini.value("system", "retrain.remind"), "yes");
  EXPECT_EQ(ini.value("System", "none"), std::nullopt);
}

TEST(EditIni, WritesAtomicallyWithPrivateMode) {
  testing::TempDir dir;
  std::string path = dir.write("Quelvane.cfg", "[System]\r\nRetrain.Remind=no\r\n");
  ASSERT_TRUE(writeIniString(path, "System", "Retrain.Remind", "yes"));
  EXPECT_EQ(dir.read("Quelvane.cfg"), "[System]\r\nRetrain.Remind=yes\r\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(IniFile::readString(path, "System", "Retrain.Remind", ""), "yes");
}

TEST(EditIni, ChangeSeesTheCurrentFile) {
  testing::TempDir dir;
  std::string path = dir.write("filter.cfg", "[Filter]\r\nSafe.Addresses=a@b\r\n");
  ASSERT_TRUE(editIni(path, [](IniText& ini) {
    ini.setValue("Filter", "Safe.Addresses", ini.value("Filter", "Safe.Addresses").value_or("") + ",c@d");
  }));
  EXPECT_EQ(dir.read("filter.cfg"), "[Filter]\r\nSafe.Addresses=a@b,c@d\r\n");
}

}  // namespace
}  // namespace common
