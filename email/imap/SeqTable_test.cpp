#include "email/imap/SeqTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/testing/CpuTime.h"

namespace email::imap {
namespace {

std::vector<uint32_t> uidsOf(const SeqTable& t) {
  std::vector<uint32_t> out;
  t.forEach([&](uint32_t uid) { out.push_back(uid); });
  return out;
}

size_t firstZero(const std::vector<uint32_t>& v) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == 0) return i + 1;
  return v.size() + 1;
}

TEST(SeqTable, NumbersMoveUpAfterAnExpungeAsTheServerCountsThem) {
  SeqTable t;
  t.resize(4);
  for (uint32_t s = 1; s <= 4; ++s) t.setUid(s, 10 * s);
  EXPECT_EQ(t.erase(2), 20u);
  EXPECT_EQ(uidsOf(t), (std::vector<uint32_t>{10, 30, 40}));
  EXPECT_EQ(t.uidAt(2), 30u);
  t.resize(5);  // two arrived
  EXPECT_EQ(t.uidAt(5), 0u);
  EXPECT_EQ(t.firstUnknown(), 4u);
  t.resize(1);  // cut from the end
  EXPECT_EQ(uidsOf(t), (std::vector<uint32_t>{10}));
  t.clear();
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.firstUnknown(), 1u);
}

// Every step against a plain vector, in the order a server could send them.
TEST(SeqTable, AgreesWithAPlainListOverRandomSteps) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    SeqTable t;
    std::vector<uint32_t> ref;
    uint32_t nextUid = 1;
    for (int step = 0; step < 3000; ++step) {
      int what = int(rng() % 10);
      if (what < 4 && !ref.empty()) {
        size_t seq = 1 + rng() % ref.size();
        ASSERT_EQ(t.erase(seq), ref[seq - 1]);
        ref.erase(ref.begin() + long(seq - 1));
      } else if (what < 6) {
        size_t n = rng() % 3 == 0 ? rng() % (ref.size() + 1) : ref.size() + rng() % 200;
        // A cut names the known UIDs it takes, each once, in any order.
        std::vector<uint32_t> cut, expected;
        t.resize(n, [&](uint32_t uid) { cut.push_back(uid); });
        for (size_t i = n; i < ref.size(); ++i)
          if (ref[i]) expected.push_back(ref[i]);
        std::sort(cut.begin(), cut.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(cut, expected);
        ref.resize(n, 0);
      } else if (what < 9 && !ref.empty()) {
        size_t seq = 1 + rng() % ref.size();
        t.setUid(seq, nextUid);
        ref[seq - 1] = nextUid++;
      } else if (!ref.empty()) {
        size_t seq = 1 + rng() % ref.size();
        ASSERT_EQ(t.uidAt(seq), ref[seq - 1]);
      }
      ASSERT_EQ(t.size(), ref.size());
      if (step % 97 == 0) {
        ASSERT_EQ(uidsOf(t), ref);
        ASSERT_EQ(t.firstUnknown(), firstZero(ref));
      }
    }
    EXPECT_EQ(uidsOf(t), ref);
  }
}

// A hostile server swings the count between nothing and a million, and
// names, learns and expunges messages far out in it before it cuts it
// again: every line costs in proportion to the line, never to the count.
TEST(SeqTable, CountsThatSwingFarCostByTheStepNotByTheTable) {
  SeqTable t;
  int64_t took = common::testing::cpuNanosOf([&] {
    for (uint32_t i = 1; i <= 60000; ++i) {
      t.resize(1000000);
      t.setUid(1000000, i);
      t.setUid(500000, i + 1);
      ASSERT_EQ(t.erase(250000), 0u);
      ASSERT_EQ(t.uidAt(499999), i + 1);
      ASSERT_EQ(t.erase(999999), i);
      ASSERT_EQ(t.firstUnknown(), 1u);
      t.resize(0);
    }
  });
  EXPECT_LT(took, common::testing::cpuBound(2, 10)) << took / 1000000 << " ms";
}

}  // namespace
}  // namespace email::imap
