/*
 * Tables pin the exact output of the three replace chains on inputs chosen to show how the order
 * of their steps and the case-sensitivity of each pattern shape the result. A stress test then
 * holds getHtmlTokens to memory in proportion to its input and to a bound on CPU time.
 */
#include "qvext/HtmlFilters.h"

#include <gtest/gtest.h>

#include "common/testing/CpuTime.h"
#include "common/testing/PeakMemory.h"

namespace {

struct FilterCase {
  std::string in;
  std::string out;
};

TEST(RemoveHtmlTokens, Table) {
  const FilterCase cases[] = {
      {"<b>Hello</b>&nbsp;World", "Hello ;World"},
      {"x =3D5 y", "x 5 y"},
      {"x =3d5 y", "x =5 y"},
      {"soft=\r\nbreak", "soft= break"},
      {"a     b and more text", "a  b and more text"},
      {"plain words only", "plain words only"},
      {"a==b__c=0dd=00e=41f", "abcdef"},
      {"<a\nhref=x>link</a>", "link"},
      {"&NBSP;x", " ;x"},
      {"x < y", "x < y"},
      {"", ""},
  };
  for (const FilterCase& c : cases) {
    EXPECT_EQ(qvext::removeHtmlTokens(c.in), c.out) << c.in;
  }
}

TEST(RemoveEncodes, Table) {
  const FilterCase cases[] = {
      {"line one=\r\ntwo\r\nthree", "line onetwo three"},
      {"<title>A</title>x<title>B</title>y\r\nz", "y z"},
      {"a=2Eb=2ec=3Dd=3de", "a.b.c=d=e"},
      {"x=20y&nbsp;z", "x y z"},
      {"a\r\n\r\nb", "a  b"},  // four blanks, halved once
      {"<TITLE>kept</TITLE>", "<TITLE>kept</TITLE>"},
  };
  for (const FilterCase& c : cases) {
    EXPECT_EQ(qvext::removeEncodes(c.in), c.out) << c.in;
  }
}

TEST(GetHtmlTokens, ListsTags) {
  struct Case {
    std::string in;
    std::string list;
    int count;
  };
  const Case cases[] = {
      {"<p>1<b>2</b>", "<p>\r\n<b>\r\n</b>\r\n", 3},
      {"<a\r\nhref=x>t</a>", "<a href=x>\r\n</a>\r\n", 2},
      {"<a\nhref=x>t</a>", "<a\nhref=x>\r\n</a>\r\n", 2},
      {"a < b and no close", "", 0},
      {"<p  class=x>", "<p class=x>\r\n", 1},
      {"<b=\r\nr>", "<br>\r\n", 1},
  };
  for (const Case& c : cases) {
    int32_t n = -1;
    EXPECT_EQ(qvext::getHtmlTokens(c.in, n), c.list) << c.in;
    EXPECT_EQ(n, c.count) << c.in;
  }
}

// A text of nothing but tags lists them all in memory within a small
// multiple of the text: no record is kept per tag besides its line.
TEST(GetHtmlTokens, ATextOfNothingButTagsTakesMemoryInProportion) {
  // 8 Mi "<>" pairs make 16 MiB of text; each two-byte tag plus its CR LF gives a 32 MiB list.
  const std::string text = [] {
    std::string s;
    for (size_t i = 0; i < (8u << 20); ++i) s += "<>";
    return s;
  }();
  auto work = [&] {
    int32_t n = -1;
    std::string list = qvext::getHtmlTokens(text, n);
    EXPECT_EQ(n, int32_t(8u << 20));
    EXPECT_EQ(list.size(), 2 * text.size());
  };
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping hides the list's memory
  size_t grew = common::testing::PeakGrowth(work);
  // The bound is 8 × 16 MiB = 128 MiB of peak growth.
  EXPECT_LT(grew, 8 * text.size()) << grew << " bytes for " << text.size();
#endif
  int64_t took = common::testing::cpuNanosOf(work);
  EXPECT_LT(took, common::testing::cpuBound(20, 120)) << took << " ns";
}

}  // namespace
