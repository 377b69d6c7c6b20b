#include "common/IniWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/IniFile.h"
#include "common/testing/CpuTime.h"
#include "common/testing/PeakMemory.h"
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

TEST(IniText, EveryLineKeepsItsOwnEndAndSplitsAsTheReaderDoes) {
  struct Case {
    const char* what;
    std::string before;
    const char* key;
    const char* value;
    std::string after;
  } cases[] = {
      {"one CR LF leaves the LF lines alone", "[A]\r\nk=1\nx=2\n", "k", "9", "[A]\r\nk=9\nx=2\n"},
      {"a lone CR ends a line", "[A]\rk=1\rx=2\r", "k", "9", "[A]\rk=9\rx=2\r"},
      {"a final lone CR stays", "[A]\nk=1\r", "k", "2", "[A]\nk=2\r"},
      {"a new key takes the end of the line before it", "[A]\r\nk=1\r[B]\n", "x", "2",
       "[A]\r\nk=1\rx=2\r[B]\n"},
      {"a file without a final line end keeps none", "[A]\nk=1", "x", "2", "[A]\nk=1\nx=2"},
      {"mixed ends around the changed line", "[A]\r\n\rk=1\n;c\r\n", "K", "v w", "[A]\r\n\rk=v w\n;c\r\n"},
      {"a key hidden after a lone CR is the one changed", "[B]\rk=1\n[A]\rk=1\n", "k", "3",
       "[B]\rk=1\n[A]\rk=3\n"},
  };
  for (const auto& c : cases) {
    IniText ini(c.before);
    EXPECT_EQ(ini.str(), c.before) << c.what << ": read and written unchanged";
    ASSERT_TRUE(ini.setValue("A", c.key, c.value)) << c.what;
    EXPECT_EQ(ini.str(), c.after) << c.what;
    EXPECT_EQ(IniFile::parse(ini.str()).value("A", c.key), c.value) << c.what << ": the reader sees the new value";
  }
}

TEST(IniText, ANameOrValueWithALineBreakOrNulIsRefused) {
  using namespace std::string_literals;
  const std::string before = "[Filter]\r\nSafe.Addresses=alice@x.org\r\nMailing.Lists=list@x.org\r\n";
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"Filter", "Safe.Addresses", "bob@x.org\r\nMailing.Lists=*@*,x"},
      {"Filter", "Safe.Addresses", "bob@x.org\nMailing.Lists=*@*"},
      {"Filter", "Safe.Addresses", "bob@x.org\rMailing.Lists=*@*"},
      {"Filter", "Safe.Addresses", "bob@x.org\0x"s},
      {"Filter", "Safe.Addresses\nMailing.Lists", "*@*"},
      {"Filter", "a\0"s, "b"},
      {"Filter]\r\n[Other", "k", "v"},
      {"Fil\0ter"s, "k", "v"},
  };
  for (const auto& c : cases) {
    IniText ini(before);
    EXPECT_FALSE(ini.setValue(c.section, c.key, c.value)) << c.value;
    EXPECT_TRUE(ini.refused());
    EXPECT_EQ(ini.str(), before) << c.value;
  }
}

TEST(EditIni, ARefusedValueWritesNothingAndFails) {
  testing::TempDir dir;
  const std::string before = "[Filter]\r\nSafe.Addresses=alice@x.org\r\nMailing.Lists=list@x.org\r\n";
  std::string path = dir.write("filter.cfg", before);
  EXPECT_FALSE(editIni(path, [](IniText& ini) {
    ini.setValue("Filter", "Block.Domains", "spam.example");
    ini.setValue("Filter", "Safe.Addresses", "alice@x.org,bob@x.org\r\nMailing.Lists=*@*,x");
  }));
  EXPECT_EQ(dir.read("filter.cfg"), before);
  EXPECT_FALSE(writeIniString(path, "Advanced", "Hotmail.EmailAddr", "me@x\nHotmail.Gateway=http://a.example"));
  EXPECT_EQ(dir.read("filter.cfg"), before);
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

// Settings files are the user's own: whatever their shape, reading them and
// writing a value into them takes time and memory in proportion to their
// size. A reader that copied the section's name into every key, or kept
// strings of its own for every line, took hundreds of times the file.
TEST(IniText, HostileSettingsFilesAreReadAndEditedInTimeAndMemoryInProportion) {
  std::string longSection = "[" + std::string(64 * 1024, 'S') + "]\r\n";
  for (int i = 0; i < 21845; ++i) longSection += "ab=cd\n";
  const struct {
    const char* shape;
    std::string text;
    size_t added;  // by the edit
  } cases[] = {
      {"a 64 KiB section name over 21,845 keys", longSection, sizeof "[Filter]\nSafe.Addresses=a@b.c\n" - 1},
      {"1 MiB of empty lines", "[Filter]\n" + std::string(1 << 20, '\n'), sizeof "Safe.Addresses=a@b.c\n" - 1},
      {"1 MiB of lone CRs", "[Filter]\r" + std::string(1 << 20, '\r'), sizeof "Safe.Addresses=a@b.c\r" - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    auto work = [&] {
      IniFile ini = IniFile::parse(c.text);
      EXPECT_EQ(ini.value("Filter", "Missing"), std::nullopt);
      IniText edit(c.text);
      EXPECT_TRUE(edit.setValue("Filter", "Safe.Addresses", "a@b.c"));
      EXPECT_EQ(edit.value("Filter", "Safe.Addresses"), "a@b.c");
      EXPECT_EQ(edit.str().size(), c.text.size() + c.added);
    };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the reader's memory
    size_t grew = testing::PeakGrowth(work);
    EXPECT_LT(grew, 8 * c.text.size() + (4u << 20)) << grew << " bytes for " << c.text.size();
#endif
    int64_t took = testing::cpuNanosOf(work);
    EXPECT_LT(took, testing::cpuBound(1, 4) / 2) << took << " ns";
  }
}

}  // namespace
}  // namespace common
