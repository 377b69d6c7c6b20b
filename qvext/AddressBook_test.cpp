#include "qvext/AddressBook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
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
    for (int i = 0; !stop; ++i) book.publish(std::vector<std::string>(static_cast<size_t>(i % 50), "x@y.z"));
  });
  size_t n = 0;
  for (int i = 0; i < 20000; ++i) {
    if (book.takeFresh(n)) {
      EXPECT_EQ(book.list().size(), n);
    }
  }
  stop = true;
  monitor.join();
}

TEST(AddressBook, LibraryStartsWithAnEmptyList) {
  EXPECT_TRUE(qvext::startAddressBook());
  EXPECT_THAT(qvext::AddressBook::instance().list(), IsEmpty());
}

}  // namespace
