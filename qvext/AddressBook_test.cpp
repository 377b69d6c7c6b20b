/*
 * Checks the hand-over between monitor and sender check: a published list is taken exactly once,
 * taking while another thread publishes always leaves the list size equal to the count reported,
 * and the load-time read in an empty folder empties the list in use.
 */
#include "qvext/AddressBook.h"

#include "common/testing/TempDir.h"
#include "qvext/AddrBookMon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(AddressBook, FreshListIsTakenOnce) {
  qvext::AddressBook book;
  size_t n = 99;
  EXPECT_FALSE(book.takeFresh(n));
  EXPECT_THAT(book.list(), IsEmpty());
  book.publish({"a@b.c", "d@e.f"});
  EXPECT_TRUE(book.takeFresh(n));
  EXPECT_EQ(n, 2u);
  EXPECT_THAT(book.list(), ElementsAre("a@b.c", "d@e.f"));
  EXPECT_FALSE(book.takeFresh(n));
  EXPECT_THAT(book.list(), ElementsAre("a@b.c", "d@e.f"));
}

TEST(AddressBook, PublishingBesideTheCheckerIsSafe) {
  qvext::AddressBook book;
  std::atomic<bool> stop{false};
  std::thread monitor([&] {
    // Sizes cycle from 0 to 49, so a list copied while being replaced would show as a size
    // differing from n.
    for (int i = 0; !stop; ++i) book.publish(std::vector<std::string>(static_cast<size_t>(i % 50), "x@y.z"));
  });
  size_t n = 0;
  for (int i = 0; i < 20000; ++i) {
    if (book.takeFresh(n)) {
      // n and the list are set under one lock, so they must agree.
      EXPECT_EQ(book.list().size(), n);
    }
  }
  stop = true;
  monitor.join();
}

TEST(AddressBook, LibraryStartsWithAnEmptyList) {
  // The load-time read in a folder without "addr.book" (the monitor thread
  // that startAddressBook adds is tested in AddrBookMon_test.cpp).
  common::testing::TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  qvext::AddressBook book;
  // The stale entry shows that the load replaces the list rather than leaving it.
  book.setList({"stale@x.y"});
  EXPECT_TRUE(qvext::LoadAddressBook(book));
  std::filesystem::current_path(old);
  EXPECT_THAT(book.list(), IsEmpty());
}

}  // namespace
