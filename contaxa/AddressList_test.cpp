/*
 * Tests the address list: ordering without case with the first spelling kept, the byte order of
 * punctuation and quoting in the comma text. It also tests which entries are plausible enough to
 * get in, speed at 400000 entries, and the hex helpers in both directions.
 */
#include "contaxa/AddressList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "common/testing/CpuTime.h"
#include "contaxa/Hex.h"

namespace contaxa {
namespace {

using ::testing::ElementsAre;

TEST(AddressList, SortedWithoutCaseFirstSpellingStays) {
  AddressList list;
  EXPECT_TRUE(list.add("Bob@X.com"));
  EXPECT_TRUE(list.add("alice@y.org"));
  EXPECT_FALSE(list.add("bob@x.com"));
  EXPECT_FALSE(list.add("BOB@X.COM"));
  EXPECT_TRUE(list.add("Carl@z.net"));
  EXPECT_THAT(list.entries(), ElementsAre("alice@y.org", "Bob@X.com", "Carl@z.net"));
}

TEST(AddressList, ComparesAsciiBytesNotTheUserLocale) {
  // Punctuation counts as the byte it is ('.' before 'b'), letters without case.
  AddressList list;
  for (const char* a : {"ab@x", "a.b@x", "A_b@x", "a-b@x"}) list.add(a);
  // The second bytes decide: '-' (45) before '.' (46) before '_' (95) before 'b' (98). "A_b@x"
  // sorts as "a_b@x".
  EXPECT_THAT(list.entries(), ElementsAre("a-b@x", "a.b@x", "A_b@x", "ab@x"));
  EXPECT_LT(compareNoCase("a", "B"), 0);
  EXPECT_NE(compareNoCase("\xC4", "\xE4"), 0);  // only A-Z fold
}

TEST(AddressList, CommaTextQuoting) {
  struct Case {
    std::vector<std::string> entries;
    std::string text;
  };
  // The empty entry sorts first and renders as nothing, so the third case's text opens with a
  // comma.
  const Case cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"", "b@c.d", "a@b.c"}, ",a@b.c,b@c.d"},
      {{"a b@c.d"}, "\"a b@c.d\""},
      {{"say\"hi@c.d", "x,y@z"}, "\"say\"\"hi@c.d\",\"x,y@z\""},
  };
  for (const Case& c : cases) {
    AddressList list;
    for (const auto& e : c.entries) list.add(e);
    EXPECT_EQ(list.commaText(), c.text);
  }
}

TEST(AddressList, OnlyPlausibleAddressesSoTheTextIsOneLine) {
  struct Case {
    std::string entry;
    bool taken;
  };
  // The longest address taken is 64 + 1 + 255 = 320 bytes; one more domain byte is refused. A
  // blank passes because its code is 32.
  const Case cases[] = {
      {"a@b.c", true},
      {"Bob Smith@x.example", true},  // a blank is quoted, not refused
      {"\"q\"@x.example", true},
      {"", true},  // a contact without an address
      {"a\nspammer@junk.example", false},
      {"a\r\nb@x.example", false},
      {"spammer@junk.example\r", false},
      {std::string("nul\0@x.example", 14), false},
      {"t\tab@c.d", false},
      {"del\x7F@x.example", false},
      {"no-at-sign", false},
      {"two@at@x.example", false},
      {"@x.example", false},
      {"local@", false},
      {"@", false},
      {std::string(64, 'l') + "@" + std::string(255, 'd'), true},
      {std::string(64, 'l') + "@" + std::string(256, 'd'), false},
      {"caf\xE9@x.example", true},  // 8-bit text stays
  };
  for (const Case& c : cases) {
    AddressList list;
    EXPECT_EQ(list.add(c.entry), c.taken) << c.entry;
    EXPECT_EQ(list.size(), c.taken ? 1u : 0u) << c.entry;
    // Whatever was refused, the comma text never holds CR, LF or NUL.
    EXPECT_EQ(list.commaText().find_first_of(std::string("\r\n\0", 3)), std::string::npos) << c.entry;
  }
}

TEST(AddressList, ManyAddressesInRandomOrderStayQuick) {
  // Two full directory searches' worth, every one added twice in another case.
  constexpr size_t kCount = 400000;
  std::vector<std::string> addresses;
  for (size_t i = 0; i < kCount; ++i) addresses.push_back("user" + std::to_string(i) + "@x.example");
  // A fixed seed keeps the order the same on every run.
  std::shuffle(addresses.begin(), addresses.end(), std::mt19937(7));
  const int64_t cpu0 = platform::threadCpuNanos();
  AddressList list;
  for (const auto& a : addresses) list.add(a);
  // Every entry of this second pass equals one already present, case ignored, so the size stays
  // kCount.
  for (const auto& a : addresses) list.add("USER" + a.substr(4));
  const std::string text = list.commaText();
  // Generous for a sanitizer build; adding one by one into a sorted array
  // took minutes.
  EXPECT_LT(platform::threadCpuNanos() - cpu0, common::testing::cpuBound(30, 60));
  ASSERT_EQ(list.size(), kCount);
  const auto entries = list.entries();
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                             [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; }));
  // "user0@" comes lowest because '0' is the smallest digit and no other number starts with 0. The
  // lower-case spelling stays because it was added first.
  EXPECT_EQ(entries.front(), "user0@x.example");
  // kCount entries joined give kCount - 1 commas, and no entry holds a comma of its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), static_cast<long>(kCount - 1));
}

TEST(Hex, BothWays) {
  EXPECT_EQ(BinToHex(std::string("\xAB\x01", 2)), "AB01");
  EXPECT_EQ(BinToHex(""), "");
  // The pair "zZ" holds no hex digit and comes back as a zero byte; the case of the hex digits
  // does not matter.
  EXPECT_EQ(HexToBin("0AzZ"), std::string("\x0A\x00", 2));
  EXPECT_EQ(HexToBin("ab01"), std::string("\xAB\x01", 2));
  EXPECT_EQ(HexToBin(""), "");
  EXPECT_EQ(HexToBin(BinToHex("ou=Global Address List,dc=x")), "ou=Global Address List,dc=x");
}

}  // namespace
}  // namespace contaxa
