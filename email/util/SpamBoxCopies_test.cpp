/*
 * Tests that copyOnce looks in SpamBox and copies according to the state held before, and that
 * each state reaches the file, where a second object over the same path reads it back. They also
 * test that the entries stay bounded, oldest first, that keys with any bytes survive the round
 * trip, and that load skips broken lines and an oversized file.
 */
#include "email/util/SpamBoxCopies.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "email/testing/InFolder.h"
#include "platform/Files.h"

namespace email::util {
namespace {

using State = SpamBoxCopies::State;

class SpamBoxCopiesTest : public email::testing::InFolder {
 protected:
  // run: copyOnce on key with a SpamBox that holds the copy or not; gives
  // what happened ("look", "copy") in order.
  std::vector<std::string> run(SpamBoxCopies& c, const std::string& key, bool inSpamBox, bool copyFails = false) {
    // did records the look and copy callbacks in the order copyOnce called them, plus "failed"
    // when copy threw, so each case compares the whole sequence.
    std::vector<std::string> did;
    try {
      c.copyOnce(
          key,
          [&] {
            did.push_back("look");
            return inSpamBox;
          },
          [&] {
            did.push_back("copy");
            // The throw goes out of copyOnce, which lets the case check that the entry stays
            // Unsure.
            if (copyFails) throw std::runtime_error("no answer");
          });
    } catch (const std::runtime_error&) {
      did.push_back("failed");
    }
    return did;
  }
};

TEST_F(SpamBoxCopiesTest, ACopyIsMadeOnceAndAnUnansweredOneIsLookedForFirst) {
  struct Case {
    const char* name;
    State before;
    bool inSpamBox;
    bool copyFails;
    std::vector<std::string> did;
    State after;
  };
  const std::vector<Case> cases = {
      {"new", State::None, false, false, {"copy"}, State::Copied},
      {"already copied", State::Copied, false, false, {}, State::Copied},
      {"unsure, found", State::Unsure, true, false, {"look"}, State::Copied},
      {"unsure, not found", State::Unsure, false, false, {"look", "copy"}, State::Copied},
      {"no answer", State::None, false, true, {"copy", "failed"}, State::Unsure},
  };
  for (const auto& c : cases) {
    SpamBoxCopies copies("spambox.copies");
    // For the "new" case, setting None forgets k, so the case starts with no entry at all.
    copies.set("k", c.before);
    EXPECT_EQ(run(copies, "k", c.inSpamBox, c.copyFails), c.did) << c.name;
    EXPECT_EQ(copies.get("k"), c.after) << c.name;
    // What the next start reads is what this run knew.
    SpamBoxCopies next("spambox.copies");
    next.load();
    EXPECT_EQ(next.get("k"), c.after) << c.name;
    // Forgetting k here leaves the file without it, so the next case's state comes only from its
    // own set.
    copies.forget("k");
  }
  // Without a key nothing can be known: the copy is made every time.
  SpamBoxCopies copies("spambox.copies");
  EXPECT_EQ(run(copies, "", false), std::vector<std::string>{"copy"});
  EXPECT_EQ(run(copies, "", false), std::vector<std::string>{"copy"});
  // Every case ended with k forgotten and an empty key is never stored, so no file is expected.
  EXPECT_FALSE(platform::fileExists("spambox.copies"));  // nothing left: no file
}

TEST_F(SpamBoxCopiesTest, TheFileIsBoundedAndKeysWithAnyBytesComeBackWhole) {
  SpamBoxCopies copies("spambox.copies");
  const std::string odd = "imap\nbob@host\n42\n<a b%20\r\t@x>";
  const std::string longKey = "hotmail\n" + std::string(5000, 'u');
  copies.set(odd, State::Copied);
  copies.set(longKey, State::Unsure);
  // The loop makes 1052 sets in all, so the 52 oldest (odd, longKey, n0 to n49) go and n50 to
  // n1049 stay.
  for (size_t i = 0; i < SpamBoxCopies::kMaxEntries + 50; ++i) copies.set("n" + std::to_string(i), State::Unsure);
  EXPECT_EQ(copies.size(), SpamBoxCopies::kMaxEntries);
  SpamBoxCopies next("spambox.copies");
  next.load();
  EXPECT_EQ(next.size(), SpamBoxCopies::kMaxEntries);
  EXPECT_EQ(next.get(odd), State::None);  // the oldest went first
  EXPECT_EQ(next.get("n1049"), State::Unsure);
  EXPECT_LT(platform::readFile("spambox.copies")->size(), SpamBoxCopies::kMaxEntries * 16);

  SpamBoxCopies fresh("other.copies");
  fresh.set(odd, State::Copied);
  fresh.set(longKey, State::Unsure);
  SpamBoxCopies again("other.copies");
  again.load();
  EXPECT_EQ(again.get(odd), State::Copied);
  EXPECT_EQ(again.get(longKey), State::Unsure);
  // longKey is 5013 bytes, over kMaxKeyBytes, so it is kept as a digest; each of the two lines may
  // hold at most three bytes per key byte plus four more.
  EXPECT_LE(platform::readFile("other.copies")->size(), 2 * (SpamBoxCopies::kMaxKeyBytes * 3 + 4));
  // keepOnly forgets the keys of one prefix that are no longer listed.
  again.keepOnly("hotmail\n", {});
  EXPECT_EQ(again.get(longKey), State::None);
  EXPECT_EQ(again.get(odd), State::Copied);
}

TEST_F(SpamBoxCopiesTest, BrokenLinesAndAnOversizedFileAreSkipped) {
  // "X" is no state, "%zz" is no escape and "U" has no key, so only "good" and "%41b" (read back
  // as "Ab") are kept.
  write("spambox.copies", "C good\nX bad\nU %zz\nU\nC %41b\n");
  SpamBoxCopies copies("spambox.copies");
  copies.load();
  EXPECT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies.get("good"), State::Copied);
  EXPECT_EQ(copies.get("Ab"), State::Copied);
  // 4 MiB is more than a bounded file can be, so load skips it and, having forgotten first, holds
  // nothing.
  write("spambox.copies", std::string(4 * 1024 * 1024, 'C'));
  copies.load();
  EXPECT_EQ(copies.size(), 0u);
}

}  // namespace
}  // namespace email::util
