// The substring index must answer exactly as a plain search does.
#include "email/filter/SubstringIndex.h"

#include <gtest/gtest.h>

#include <random>

namespace email::filter {
namespace {

TEST(SubstringIndex, AgreesWithPlainSearch) {
  // The fixed seed makes every run draw the same texts and needles.
  std::mt19937 rng(7);
  auto randomText = [&](size_t n) {
    std::string s;
    // Five possible bytes let a state hold more edges than its two inline slots, so the overflow
    // lists are exercised.
    for (size_t i = 0; i < n; ++i) s.push_back("ab,\r\n"[rng() % 5]);
    return s;
  };
  SubstringIndex idx;
  for (int round = 0; round < 200; ++round) {
    // The length can be 0, so empty appends are checked too.
    idx.append(randomText(rng() % 7));
    for (int q = 0; q < 20; ++q) {
      std::string needle = randomText(rng() % 6);
      // Needles of 0 to 5 bytes are judged against std::string::find on the same text.
      ASSERT_EQ(idx.contains(needle), idx.text().find(needle) != std::string::npos)
          << "text=" << idx.text() << " needle=" << needle;
    }
  }
}

TEST(SubstringIndex, EightBitBytes) {
  SubstringIndex idx;
  // Bytes above 0x7F must behave as distinct unsigned edges.
  idx.append("x\xFF\x80y");
  EXPECT_TRUE(idx.contains("\xFF\x80"));
  EXPECT_FALSE(idx.contains("\x80\xFF"));
  EXPECT_TRUE(idx.contains(""));
}

}  // namespace
}  // namespace email::filter
