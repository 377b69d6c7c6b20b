#include "contaxa/AddressList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  EXPECT_THAT(list.entries(), ElementsAre("a-b@x", "a.b@x", "A_b@x", "ab@x"));
  EXPECT_LT(compareNoCase("a", "B"), 0);
  EXPECT_NE(compareNoCase("\xC4", "\xE4"), 0);  // only A-Z fold
}

TEST(AddressList, CommaTextQuoting) {
  struct Case {
    std::vector<std::string> entries;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"", "b@c.d", "a@b.c"}, ",a@b.c,b@c.d"},
      {{"a b@c.d"}, "\"a b@c.d\""},
      {{"say\"hi@c.d", "x,y@z"}, "\"say\"\"hi@c.d\",\"x,y@z\""},
      {{std::string("t\tab@c.d")}, "\"t\tab@c.d\""},
  };
  for (const Case& c : cases) {
    AddressList list;
    for (const auto& e : c.entries) list.add(e);
    EXPECT_EQ(list.commaText(), c.text);
  }
}

TEST(Hex, BothWays) {
  EXPECT_EQ(BinToHex(std::string("\xAB\x01", 2)), "AB01");
  EXPECT_EQ(BinToHex(""), "");
  EXPECT_EQ(HexToBin("0AzZ"), std::string("\x0A\x00", 2));
  EXPECT_EQ(HexToBin("ab01"), std::string("\xAB\x01", 2));
  EXPECT_EQ(HexToBin(""), "");
  EXPECT_EQ(HexToBin(BinToHex("ou=Global Address List,dc=x")), "ou=Global Address List,dc=x");
}

}  // namespace
}  // namespace contaxa
