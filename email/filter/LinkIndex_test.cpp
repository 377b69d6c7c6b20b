// The link index must answer exactly as a plain search of its text does.
#include "email/filter/LinkIndex.h"

#include <gtest/gtest.h>

#include <random>

namespace email::filter {
namespace {

// Links from a small alphabet, so that they overlap, share prefixes and hold
// "http://" inside, in either case, with an optional line end as last byte.
std::string randomLink(std::mt19937& rng) {
  static const char* const kStarts[] = {"http://", "HTTP://", "hTtp://"};
  std::string s = kStarts[rng() % 3];
  const size_t n = rng() % 12;
  for (size_t i = 0; i < n; ++i) {
    if (rng() % 9 == 0) {
      s += kStarts[rng() % 3];
    } else {
      s.push_back("ab/.?\" "[rng() % 7]);
    }
  }
  if (rng() % 4 == 0) s.push_back("\r\n"[rng() % 2]);
  return s;
}

TEST(LinkIndex, AgreesWithPlainSearch) {
  std::mt19937 rng(11);
  LinkIndex idx;
  for (int round = 0; round < 400; ++round) {
    for (int q = 0; q < 10; ++q) {
      std::string needle = randomLink(rng);
      if (rng() % 3 == 0 && !idx.text().empty()) {
        // A piece of the text itself, from an "http://" on.
        size_t at = idx.text().find("http://", rng() % idx.text().size());
        if (at != std::string::npos) needle = idx.text().substr(at, 7 + rng() % 20);
      }
      bool expected = idx.text().find(needle) != std::string::npos;
      if (needle.find_first_of("\r\n") < needle.size() - 1) continue;  // not a link's shape
      ASSERT_EQ(idx.contains(needle), expected) << "text=" << idx.text() << " needle=" << needle;
    }
    idx.add(randomLink(rng));
  }
  EXPECT_FALSE(idx.general());
}

TEST(LinkIndex, OtherQuestionsAndHostileTextTurnToTheWholeTextSearch) {
  LinkIndex idx;
  idx.add("http://a.example/x");
  EXPECT_TRUE(idx.contains("http://a.example/x\r"));
  EXPECT_FALSE(idx.general());
  EXPECT_TRUE(idx.contains("a.example"));
  EXPECT_TRUE(idx.general());
  idx.add("http://b.example/");
  EXPECT_TRUE(idx.contains("x\r\nhttp://b"));
  EXPECT_FALSE(idx.contains("http://c"));

  // Every place of a long run of "http://" compares long: the index gives up
  // the sorted places rather than spend quadratic time.
  LinkIndex run;
  std::string marks;
  for (int i = 0; i < 20000; ++i) marks += "http://";
  run.add(marks);
  run.add(marks + "x");
  EXPECT_TRUE(run.general());
  EXPECT_TRUE(run.contains(marks + "x"));
  EXPECT_FALSE(run.contains(marks + "y"));
}

}  // namespace
}  // namespace email::filter
