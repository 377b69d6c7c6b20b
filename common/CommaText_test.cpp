/*
 * Checks splitList and splitAtCommas against tables of input and expected entries, printing the
 * input when a case fails. It then checks which items commaText quotes and that its output reads
 * back through splitList unchanged.
 */
#include "common/CommaText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

struct SplitCase {
  const char* text;
  std::vector<std::string> entries;
};

TEST(SplitList, Table) {
  // Unquoted blanks split "cheap pills" into two entries, while quotes keep it whole. Inputs that
  // are empty or all blank give no entries.
  const SplitCase cases[] = {
      {"cheap pills, viagra", {"cheap", "pills", "viagra"}},
      {"\"cheap pills\", viagra", {"cheap pills", "viagra"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {",a@b.c", {"", "a@b.c"}},
      {"", {}},
      {"   ", {}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"\"unclosed", {"unclosed"}},
      {"a\tb\r\nc", {"a", "b", "c"}},
      {"Bob@Example.COM", {"Bob@Example.COM"}},
      {" a , b ", {"a", "b"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_THAT(common::splitList(c.text), ElementsAreArray(c.entries)) << c.text;
  }
}

TEST(SplitAtCommas, Table) {
  // Unlike splitList, blanks and quotes survive here, so " \"b\" " comes back as it stands.
  const SplitCase cases[] = {
      {"a,b", {"a", "b"}},
      {"a,,b,,", {"a", "", "b"}},
      {",a", {"", "a"}},
      {" a , \"b\" ", {" a ", " \"b\" "}},
      {"", {}},
      {",,", {}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_THAT(common::splitAtCommas(c.text), ElementsAreArray(c.entries)) << c.text;
  }
}

TEST(CommaText, QuotesItemsThatNeedIt) {
  EXPECT_EQ(common::commaText({"Bob Smith <b@x.y>", "a@b.c"}), "\"Bob Smith <b@x.y>\",a@b.c");
  // The empty last item leaves the output ending in a comma, which splitList reads back as one
  // empty entry.
  EXPECT_EQ(common::commaText({"a,b", "say \"x\"", "tab\there", ""}), "\"a,b\",\"say \"\"x\"\"\",\"tab\there\",");
  EXPECT_EQ(common::commaText({}), "");
}

TEST(CommaText, RoundTripsThroughSplitList) {
  // Each item needing quotes has a blank, comma or quote, so all three quoting paths are covered.
  std::vector<std::string> items = {"plain", "with blank", "with,comma", "with\"quote", "x@y.z"};
  EXPECT_THAT(common::splitList(common::commaText(items)), ElementsAreArray(items));
}

}  // namespace
