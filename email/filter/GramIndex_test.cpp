// The gram index must answer exactly as a plain search does.
#include "email/filter/GramIndex.h"

#include <gtest/gtest.h>

#include <random>

namespace email::filter {
namespace {

TEST(GramIndex, AgreesWithPlainSearch) {
  std::mt19937 rng(5);
  auto randomText = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back("ab.,\x80"[rng() % 5]);
    return s;
  };
  GramIndex idx;
  for (int round = 0; round < 600; ++round) {
    for (int q = 0; q < 10; ++q) {
      // Mostly four bytes or more, as host names are; shorter ones now and then.
      std::string needle = randomText(rng() % 8 == 0 ? rng() % 4 : 4 + rng() % 6);
      if (rng() % 3 == 0 && idx.text().size() > 2) {
        size_t at = rng() % idx.text().size();
        needle = idx.text().substr(at, 4 + rng() % 12);  // a piece of the text itself
      }
      ASSERT_EQ(idx.contains(needle), idx.text().find(needle) != std::string::npos)
          << "text=" << idx.text() << " needle=" << needle;
    }
    idx.append(randomText(rng() % 9));
  }
  EXPECT_FALSE(idx.general());
}

TEST(GramIndex, HostileTextTurnsToTheSubstringIndex) {
  // One gram almost everywhere, and a question made only of it that is not
  // in the text: every place is a candidate that fails late.
  GramIndex idx;
  const std::string run(1000, 'a');
  for (int i = 0; i < 200; ++i) idx.append(run + "b");
  EXPECT_FALSE(idx.contains(run + "a"));
  EXPECT_TRUE(idx.general());
  EXPECT_TRUE(idx.contains(run + "b" + run));
  EXPECT_FALSE(idx.contains("bb"));
  idx.append("b");
  EXPECT_TRUE(idx.contains("abb"));
}

}  // namespace
}  // namespace email::filter
