/*
 * Tests RegistryData on texts in memory and RegistryFile on files in a temporary folder. Most
 * tests parse an export text, read or change it, and compare text() with the input, where only the
 * expected lines differ. They then parse the output again to check that the values come back. The
 * size tests build hostile texts of several megabytes and bound the CPU time with cpuBound and the
 * peak memory growth with PeakGrowth. The last tests run several writers on threads and set
 * environment variables for defaultPath.
 */
#include "desktop_common/RegistryFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "common/testing/CpuTime.h"
#include "common/testing/PeakMemory.h"
#include "common/testing/TempDir.h"

namespace desktop {
namespace {

// The doubled escapes in the C++ source give single export escapes in the text, so the first value
// is stored as C:\\Program Files\\Quelvane and reads back with single backslashes. Blob is
// continued onto the next line by its trailing backslash. Key 00000002 comes before 00000001 so
// that the sorting of subKeyNames is tested.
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
  // The path with its outer backslashes and the value name in lower case still match the key and
  // value as spelled in the file.
  EXPECT_EQ(d.readString("\\Software\\Quelvane\\", "apppath"), "C:\\Program Files\\Quelvane");
  // The path has no leading backslash and a different case, and the escaped quotes \" come back as
  // plain quotes.
  EXPECT_EQ(d.readString("software\\QUELVANE", "Version"), "2.1 \"beta\"");
  // dword:00000001 reads as true through readDword != 0.
  EXPECT_EQ(d.readBool("\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000002", "POP3 Skip Account"), true);
  // With no write since the parse, text() returns the input byte for byte, with CR LF line ends.
  EXPECT_EQ(d.text(), kExport);
}

TEST(RegistryData, KeysExistThroughTheirSubkeysAndListInAscendingOrderWithoutCase) {
  RegistryData d = RegistryData::parse(kExport);
  // Accounts has no key line of its own; it exists because keys below it are listed.
  EXPECT_TRUE(d.keyExists("\\Software\\Microsoft\\Internet Account Manager\\Accounts"));
  EXPECT_TRUE(d.keyExists("\\software\\microsoft"));
  // Internet is only the start of the component Internet Account Manager, not a whole component,
  // so there is no such key.
  EXPECT_FALSE(d.keyExists("\\Software\\Microsoft\\Internet"));
  // The names come back sorted, so 00000001 comes first although the file lists 00000002 first.
  EXPECT_EQ(d.subKeyNames("\\Software\\Microsoft\\Internet Account Manager\\Accounts"),
            (std::vector<std::string>{"00000001", "00000002"}));
  d.writeString("Software\\A\\beta", "x", "1");
  d.writeString("Software\\A\\Alpha", "x", "1");
  // alpha matches the key Alpha made on the line before. The list therefore holds one entry
  // spelled Alpha, and deeper is not a direct child of A.
  d.writeString("Software\\A\\alpha\\deeper", "x", "1");
  // Without case, Alpha sorts before beta, because a comes before b.
  EXPECT_EQ(d.subKeyNames("Software\\A"), (std::vector<std::string>{"Alpha", "beta"}));
}

TEST(RegistryData, AValueOfAnotherTypeIsARegistryError) {
  RegistryData d = RegistryData::parse(kExport);
  const std::string acct = "Software\\Microsoft\\Internet Account Manager\\Accounts\\00000002";
  // A dword read as text is a type error, not nullopt.
  EXPECT_THROW(d.readString(acct, "POP3 Skip Account"), RegistryError);
  // A hex value is a type other than dword, so readBool throws.
  EXPECT_THROW(d.readBool(acct, "Blob"), RegistryError);
  // An absent value is nullopt, not an error.
  EXPECT_EQ(d.readString(acct, "missing"), std::nullopt);
  try {
    d.readBool("Software\\Quelvane", "AppPath");
    FAIL();
  } catch (const RegistryError& e) {
    // The message has this form and names the value.
    EXPECT_STREQ(e.what(), "Invalid data type for 'AppPath'");
  }
}

TEST(RegistryData, WritesKeepTheNamesSpellingAndDeleteRemovesOneValue) {
  // A default RegistryData has an empty text, so text() below writes the header and a blank line,
  // using the default CR LF ends.
  RegistryData d;
  d.writeString("Software\\Quelvane", "AppPath", "/opt/a");
  // The second write matches AppPath without case. It replaces that value and keeps the first
  // spelling.
  d.writeString("SOFTWARE\\quelvane", "APPPATH", "/opt/b");
  // 995 is 0x3e3, written as eight lower-case hex digits: dword:000003e3.
  d.writeDword("Software\\Quelvane", "Port", 995);
  EXPECT_EQ(d.text(),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n"
            "\"AppPath\"=\"/opt/b\"\r\n"
            "\"Port\"=dword:000003e3\r\n");
  EXPECT_TRUE(d.deleteValue("Software\\Quelvane", "port"));
  // The first delete removed the value, so the second one finds nothing.
  EXPECT_FALSE(d.deleteValue("Software\\Quelvane", "port"));
  EXPECT_FALSE(d.valueExists("Software\\Quelvane", "Port"));
}

TEST(RegistryData, OtherRootsAndBrokenLinesAreNotReadButKeptByteForByte) {
  // LF ends, a REGEDIT4 header, a key under HKEY_LOCAL_MACHINE, a line with an unclosed name quote
  // and a line that is not a value at all.
  const std::string text =
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\X]\n\"a\"=\"1\"\n[HKEY_CURRENT_USER\\Software\\Y]\n"
      "\"open=\"x\nnot a value\n\"b\"=\"2\"\n";
  RegistryData d = RegistryData::parse(text);
  // A key under another root is not seen as a key below HKEY_CURRENT_USER.
  EXPECT_FALSE(d.keyExists("Software\\X"));
  // The broken lines before b do not stop b from being read.
  EXPECT_EQ(d.readString("Software\\Y", "b"), "2");
  EXPECT_EQ(d.subKeyNames("Software\\Y").size(), 0u);
  EXPECT_EQ(d.text(), text);
}

// A file with what the reader does not model: default values, keys under
// other roots, comments, odd lines, mixed line ends and a value continued
// over lines.
const std::string kMixed =
    "Windows Registry Editor Version 5.00\r\n"
    "; exported by hand\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Quelvane]\r\n"
    "@=\"machine default\"\r\n"
    "\"AppPath\"=\"/opt/machine\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Quelvane]\n"
    "@=\"user default\"\n"
    "; the folder\n"
    "\"odd\" = \"spaced\"\n"
    "\"APPPATH\"=\"/opt/first\"\n"
    "\"AppPath\"=\"/opt/q\"\n"
    "\"Blob\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "\"Version\"=\"1.0\"\r\n"
    "\r\n"
    "\r\n"
    "[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
    "[HKEY_CLASSES_ROOT\\.eml]\r\n"
    "@=\"message\"\r\n";

TEST(RegistryData, OnlyTheChangedValueIsWrittenAnew) {
  RegistryData d = RegistryData::parse(kMixed);
  EXPECT_EQ(d.text(), kMixed);
  // The key holds both APPPATH and AppPath. The later line, /opt/q, is the one read.
  EXPECT_EQ(d.readString("Software\\Quelvane", "AppPath"), "/opt/q");
  d.writeString("Software\\Quelvane", "Version", "1.0");  // the same value: the line stays
  EXPECT_EQ(d.text(), kMixed);
  // Only the last AppPath line is rewritten, and it keeps its own LF end.
  d.writeString("Software\\Quelvane", "appPATH", "/opt/new");
  // A new value goes after the key's last line that is not empty (Version) and takes that line's
  // CR LF. 110 is 0x6e.
  d.writeDword("Software\\Quelvane", "Port", 110);
  // A new key goes to the end of the file after a blank line. Both use the file's first line end,
  // CR LF.
  d.writeString("Software\\Other", "x", "y");
  std::string want = kMixed;
  // An ASSERT inside the lambda returns only from the lambda, so the test goes on with want
  // unchanged.
  auto replace = [&](const std::string& from, const std::string& to) {
    size_t at = want.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    want.replace(at, from.size(), to);
  };
  replace("\"AppPath\"=\"/opt/q\"\n", "\"AppPath\"=\"/opt/new\"\n");
  replace("\"Version\"=\"1.0\"\r\n", "\"Version\"=\"1.0\"\r\n\"Port\"=dword:0000006e\r\n");
  want += "\r\n[HKEY_CURRENT_USER\\Software\\Other]\r\n\"x\"=\"y\"\r\n";
  EXPECT_EQ(d.text(), want);
  // The written text is parsed again to check that the changed and new values read back.
  RegistryData again = RegistryData::parse(d.text());
  EXPECT_EQ(again.readString("Software\\Quelvane", "AppPath"), "/opt/new");
  EXPECT_EQ(again.readDword("Software\\Quelvane", "Port"), 110u);
  // Deleting a value takes every line of that name, so none comes back.
  EXPECT_TRUE(again.deleteValue("Software\\Quelvane", "AppPath"));
  want = again.text();
  // The earlier APPPATH line went with the later one.
  EXPECT_EQ(want.find("/opt/first"), std::string::npos);
  // Other lines of the key stay as they were.
  EXPECT_NE(want.find("\"odd\" = \"spaced\"\n"), std::string::npos);
  // The AppPath under HKEY_LOCAL_MACHINE is not touched.
  EXPECT_NE(want.find("\"AppPath\"=\"/opt/machine\"\r\n"), std::string::npos);
  EXPECT_FALSE(RegistryData::parse(want).valueExists("Software\\Quelvane", "AppPath"));
}

TEST(RegistryData, NoWriteIsSwallowedByAValueContinuedAtTheEnd) {
  // These texts end in a value line continued by a backslash, a backslash followed by other bytes,
  // or a last line with no line end.
  const std::string cases[] = {
      "[HKEY_CURRENT_USER]\n\"\"=\\",
      "[HKEY_CURRENT_USER]\r\n\"\"=\\\r\n",
      "[HKEY_CURRENT_USER]\n\"Blob\"=hex:01,\\\n  02,\\ \r",
      "[HKEY_CURRENT_USER]\n\"last\"=\"no line end\"",
  };
  for (const std::string& text : cases) {
    RegistryData d = RegistryData::parse(text);
    EXPECT_EQ(d.text(), text);
    // The empty path names HKEY_CURRENT_USER itself, the key listed in each case.
    d.writeString("", "x", "1");
    d.writeString("Software\\Quelvane", "Version", "2.0");
    std::string once = d.text();
    // Whatever separates the lines read from the new ones is added after them, never inside them.
    EXPECT_EQ(once.substr(0, text.size()), text) << "the lines read stay";
    RegistryData again = RegistryData::parse(once);
    // The new value reads back, so it was not taken into the continued line before it.
    EXPECT_EQ(again.readString("", "x"), "1") << text;
    EXPECT_EQ(again.readString("Software\\Quelvane", "Version"), "2.0") << text;
    // A second parse and text() give the same bytes.
    EXPECT_EQ(again.text(), once) << text;
    // A further write to the output must also survive, now that its last line is a written one.
    again.writeString("", "y", "2");
    EXPECT_EQ(RegistryData::parse(again.text()).readString("", "y"), "2") << text;
  }
}

TEST(RegistryData, ATextWithALineBreakOrNulIsRefused) {
  using namespace std::string_literals;
  RegistryData d = RegistryData::parse(kExport);
  struct Case {
    std::string path, name, value;
  } cases[] = {
      {"Software\\Quelvane", "AppPath", "/opt/q\r\n[HKEY_CURRENT_USER\\Software\\Run]"},
      {"Software\\Quelvane", "AppPath", "/opt/q\nx"},
      {"Software\\Quelvane", "AppPath", "/opt/q\rx"},
      {"Software\\Quelvane", "AppPath", "/opt/q\0x"s},
      {"Software\\Quelvane", "New\r\n\"Version\"", "1"},
      {"Software\\Quelvane", "a\0b"s, "1"},
      {"Software\\New]\r\n[HKEY_CURRENT_USER\\Software\\Run", "x", "1"},
      {"Software\\N\0w"s, "x", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(d.writeString(c.path, c.name, c.value), RegistryError) << c.path << c.name << c.value;
    // Cases whose value is 1 are refused for their path or name, so writeDword must refuse them
    // too.
    if (c.value == "1") {
      EXPECT_THROW(d.writeDword(c.path, c.name, 1), RegistryError) << c.path << c.name;
    }
  }
  EXPECT_THROW(d.createKey("Software\\New\n"), RegistryError);
  // No refused write left any change behind.
  EXPECT_EQ(d.text(), kExport);
}

TEST(RegistryData, HostileFilesOfManyMegabytesAreReadQuicklyAndKept) {
  // A registry file is any user's file: far larger than a real one, with a
  // value continued onto every following line, a quote never closed, a key
  // line never closed, and nothing but backslashes.
  constexpr size_t kSize = 8u << 20;
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n";
  // filled adds whole units for as long as the text stays within kSize.
  auto filled = [&](std::string start, const std::string& unit) {
    while (start.size() + unit.size() <= kSize) start += unit;
    return start;
  };
  const std::string cases[] = {
      filled(head + "\"Blob\"=hex:01,\\\n", "\\\n"),
      filled(head + "\"Blob\"=hex:01,\\\r\n", "  02,\\\r\n"),
      filled(head + "\"open", "\\\""),
      filled(head + "\"name\"=\"open", "\\\""),
      filled(head + "[HKEY_CURRENT_USER\\Software", "\\x"),
      filled(head, "\\"),
  };
  for (const std::string& text : cases) {
    // Per-thread CPU time, so other threads do not count.
    const int64_t cpu0 = platform::threadCpuNanos();
    RegistryData d = RegistryData::parse(text);
    EXPECT_EQ(d.text(), text);
    d.writeString("Software\\Quelvane", "Version", "2.0");
    EXPECT_EQ(RegistryData::parse(d.text()).readString("Software\\Quelvane", "Version"), "2.0");
    // Forty bytes after head name the case when this fails.
    EXPECT_LT(platform::threadCpuNanos() - cpu0, common::testing::cpuBound(20, 40)) << text.substr(head.size(), 40);
  }
}

TEST(RegistryData, AKeyOfAMillionEmptyLinesIsReadAndWrittenInTimeAndMemoryInProportion) {
  // Lines the reader does not model cost nothing of their own, and a new
  // value goes to its key's place without a walk over the key's lines.
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n";
  const struct {
    const char* shape;
    std::string text;
  } cases[] = {
      {"LF", head + "\"AppPath\"=\"/opt\"\r\n" + std::string(1 << 20, '\n')},
      {"CR LF", head + "\"AppPath\"=\"/opt\"\r\n" + [] {
         std::string s;
         for (int i = 0; i < 1 << 19; ++i) s += "\r\n";
         return s;
       }()},
      {"blanks", head + std::string(1 << 20, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    auto work = [&] {
      RegistryData d = RegistryData::parse(c.text);
      size_t added = 0;
      for (int i = 0; i < 2000; ++i) {
        d.writeDword("Software\\Quelvane", "V" + std::to_string(i), uint32_t(i));
        // Every number is written as eight hex digits, so each line has the size of a
        // dword:00000000 line with a CR LF end.
        added += ("\"V" + std::to_string(i) + "\"=dword:00000000\r\n").size();
      }
      std::string out = d.text();
      // The output is the input plus exactly the 2000 lines added.
      EXPECT_EQ(out.size(), c.text.size() + added);
      EXPECT_EQ(RegistryData::parse(out).readDword("Software\\Quelvane", "V1999"), 1999u);
    };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the reader's memory
    // PeakGrowth runs work and returns how far the peak memory rose. The bound is 8 bytes per
    // input byte plus 4 MiB.
    size_t grew = common::testing::PeakGrowth(work);
    EXPECT_LT(grew, 8 * c.text.size() + (4u << 20)) << grew << " bytes for " << c.text.size();
#endif
    // The whole parse, the 2000 writes and the reparse must fit in the CPU bound.
    int64_t took = common::testing::cpuNanosOf(work);
    EXPECT_LT(took, common::testing::cpuBound(1, 4)) << took << " ns";
  }
}

// shortName: the n-th name of three bytes that no two spell alike without
// case, none a quote, a backslash or a control byte.
std::string shortName(size_t n) {
  // Bytes 0x21 to 0xff without the quote, the backslash and A to Z: 223 - 2 - 26 = 195 symbols.
  // Without upper-case letters, no two names can differ only in case.
  static const std::string alphabet = [] {
    std::string a;
    for (int c = 0x21; c <= 0xff; ++c)
      if (c != '"' && c != '\\' && !(c >= 'A' && c <= 'Z')) a += char(c);
    return a;
  }();
  std::string name;
  // The index is written as three base-195 digits, least significant first. That gives 195^3 =
  // 7,414,875 names.
  for (int i = 0; i < 3; ++i, n /= alphabet.size()) name += alphabet[n % alphabet.size()];
  return name;
}

TEST(RegistryFile, HostileFilesOfSixteenMegabytesAreReadAndUpdatedInMemoryInProportion) {
  // The shortest lines the reader keeps something for: one value name on
  // every line, a new value name on every line, a new key on every line.
  constexpr size_t kSize = 16u << 20;
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n";
  // Lines are added until the next one would pass kSize.
  auto filled = [&](auto line) {
    std::string text = head;
    for (size_t i = 0;; ++i) {
      std::string next = line(i);
      if (text.size() + next.size() > kSize) return text;
      text += next;
    }
  };
  const struct {
    const char* shape;
    std::string text;
    size_t newLineAt;  // where the new value goes: its key's last line that is not empty
    const char* eol;   // with that line's line end
  } cases[] = {
      {"one name", filled([](size_t) { return std::string("\"\"=\n"); }), kSize, "\n"},
      {"names", filled([](size_t i) { return "\"" + shortName(i) + "\"=\n"; }), kSize, "\n"},
      {"keys", filled([](size_t i) { return "[HKEY_CURRENT_USER\\" + shortName(i) + "]\n"; }), head.size(), "\r\n"},
  };
  common::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape);
    RegistryFile reg(dir.file("HKCU.reg"));
    auto parse = [&] {
      // Only the in-memory parse.
      RegistryData d = RegistryData::parse(c.text);
      EXPECT_FALSE(d.valueExists("Software\\Quelvane", "Version"));
    };
    // Reads, locks, changes and replaces the file.
    auto update = [&] {
      EXPECT_TRUE(reg.update([](RegistryData& d) {
        d.writeString("Software\\Quelvane", "Version", "2.0");
        return true;
      }));
    };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the reader's memory
    size_t grew = common::testing::PeakGrowth(parse);
    EXPECT_LT(grew, 8 * kSize + (4u << 20)) << grew << " bytes to parse " << c.text.size();
    // The file is written before update is measured, so the update starts from the hostile text.
    dir.write("HKCU.reg", c.text);
    grew = common::testing::PeakGrowth(update);
    EXPECT_LT(grew, 8 * kSize + (4u << 20)) << grew << " bytes to update " << c.text.size();
#endif
    // The measured update changed the file, so it is restored first.
    dir.write("HKCU.reg", c.text);
    int64_t took = common::testing::cpuNanosOf([&] {
      parse();
      update();
    });
    EXPECT_LT(took, common::testing::cpuBound(10, 120)) << took << " ns";
    // The one line added, the rest as it was.
    std::string want = c.text;
    // kSize is past the end of the text, so min puts the line at the end.
    want.insert(std::min(c.newLineAt, want.size()), "\"Version\"=\"2.0\"" + std::string(c.eol));
    // EXPECT_TRUE on == prints no 16 MiB texts when it fails.
    EXPECT_TRUE(dir.read("HKCU.reg") == want);
  }
}

TEST(RegistryFile, ARefusedWriteLeavesTheFileAsItWas) {
  common::testing::TempDir dir;
  // dir.write returns the path of the file it wrote.
  RegistryFile reg(dir.write("HKCU.reg", kExport));
  // The first write is valid and the second is refused. The error leaves update, so neither change
  // reaches the file.
  EXPECT_THROW(reg.update([](RegistryData& d) {
    d.writeString("Software\\Quelvane", "Version", "3.0");
    d.writeString("Software\\Quelvane", "AppPath", "/opt\r\n\"Run\"=\"x\"");
    return true;
  }),
               RegistryError);
  EXPECT_EQ(dir.read("HKCU.reg"), kExport);
}

TEST(RegistryFile, AMissingFileReadsEmptyAndUpdatesWriteAPrivateFileInFolders) {
  common::testing::TempDir dir;
  // The folders on this path do not exist yet.
  RegistryFile reg(dir.file("config/Quelvane/HKCU.reg"));
  auto empty = reg.read();
  // A missing file reads as an empty registry, not as nullopt.
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->keyExists("Software\\Quelvane"));
  ASSERT_TRUE(reg.update([](RegistryData& d) {
    d.writeString("Software\\Quelvane", "Version", "1.0");
    return true;
  }));
  struct stat st {};
  ASSERT_EQ(::stat(reg.path().c_str(), &st), 0);
  // The file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(reg.read()->readString("Software\\Quelvane", "Version"), "1.0");
  // A change that asks for no write leaves the file as it is.
  std::string before = dir.read("config/Quelvane/HKCU.reg");
  // update is false only when the lock, the read or the write failed. Declining to write still
  // returns true.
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
    // Four threads each make 10 updates to their own key. Every update rereads the file under the
    // lock, so all 40 values must be in the file at the end.
    writers.emplace_back([&reg, t] {
      for (int i = 0; i < 10; ++i)
        reg.update([&](RegistryData& d) {
          d.writeDword("Software\\T" + std::to_string(t), "v" + std::to_string(i), uint32_t(i));
          return true;
        });
    });
  }
  for (auto& w : writers) w.join();
  // The file as the last writer left it.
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
  // Without it, XDG_CONFIG_HOME is used with Quelvane/HKCU.reg appended.
  EXPECT_EQ(RegistryFile::defaultPath(), "/home/u/.cfg/Quelvane/HKCU.reg");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  // Without either, the path is HOME/.config.
  EXPECT_EQ(RegistryFile::defaultPath(), "/home/u/.config/Quelvane/HKCU.reg");
}

}  // namespace
}  // namespace desktop
