#include "qv_retrain/AddressUtils.h"

#include <gtest/gtest.h>

#include "common/testing/CpuTime.h"

namespace qv_retrain {
namespace {

using V = std::vector<std::string>;

TEST(AddressUtils, ExtractAddress) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"John <js@x.org>", "js@x.org"}, {"  a@b.c  ", "a@b.c"}, {"x <y", ""},
      {"<a@b> <c@d>", "a@b"},          {"", ""},              {"Bob <BOB@x.org>", "BOB@x.org"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractAddress(c.in), c.out) << c.in;
}

TEST(AddressUtils, SplitAddressesDropsQuotesFirst) {
  EXPECT_EQ(SplitAddresses("\"Smith, John\" <js@x.org>, b@y.org"), (V{"Smith", "John <js@x.org>", "b@y.org"}));
  EXPECT_EQ(SplitAddresses("a@b,"), (V{"a@b", ""}));
  EXPECT_EQ(SplitAddresses(" a@b "), (V{"a@b"}));
}

TEST(AddressUtils, ReadHeaderAddressesFollowsTabContinuationsOnly) {
  std::string text = "Subject: hi\r\nto: a@x\r\n\tb@y, c@z\r\n d@w\r\n\r\nbody\r\n";
  EXPECT_EQ(ReadHeaderAddresses(text, "To:"), (V{"a@x", "b@y", "c@z"}));
  EXPECT_EQ(ReadHeaderAddresses(text, "CC:"), V{});
  // a missing header is looked for in the body too
  EXPECT_EQ(ReadHeaderAddresses("From: f@x\r\n\r\nCC: spam@y\r\n", "CC:"), V{"spam@y"});
  // the first matching line wins; "BCC:" is not "CC:"
  EXPECT_EQ(ReadHeaderAddresses("BCC: b@x\nCC: c@x\nCC: d@x\n", "CC:"), V{"c@x"});
}

TEST(AddressUtils, AtMostTheEntriesAskedFor) {
  EXPECT_EQ(SplitAddresses("a, b, c", 2), (V{"a", "b"}));
  EXPECT_EQ(SplitAddresses("a, b, c", 0), V{});
  EXPECT_EQ(ReadHeaderAddresses("To: a, ,\r\n\tb, c\r\n", "To:", 4), (V{"a", "", "", "b"}));
}

// A header line as long as the largest message taken, made of commas, of
// quotes, or of one address without an end: the few entries asked for come
// at once, and no more of the line is copied than they need.
TEST(AddressUtils, LargestHeaderOfCommas) {
  const size_t fill = (64u << 20) - 6;
  const struct {
    char c;
    V want;
  } cases[] = {
      {',', V{"", "", "", ""}},
      {'"', V{""}},
      {'a', V{std::string(fill, 'a')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    const std::string text = "From: " + std::string(fill, c.c);
    const int64_t cpu0 = platform::threadCpuNanos();
    EXPECT_EQ(ReadHeaderAddresses(text, "From:", 4), c.want);
    EXPECT_LT(platform::threadCpuNanos() - cpu0, common::testing::cpuBound(10, 30));
  }
}

}  // namespace
}  // namespace qv_retrain
