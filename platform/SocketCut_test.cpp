/*
 * Checks on a socket pair that cutting the read side wakes a thread blocked in recv with end of
 * stream, that sends from that side still arrive, and that a negative descriptor gives false.
 */
#include "platform/SocketCut.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace platform {
namespace {

TEST(SocketCut, ABlockedReadReturnsAtOnceAndWritesStillGoOut) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // A blocking read, as a library does it.
  auto reader = std::async(std::launch::async, [&] {
    char c;
    return ::recv(pair[0], &c, 1, 0);
  });
  // Confirms the read is still waiting before the cut, so the zero below comes from the cut.
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_TRUE(cutSocketReading(pair[0]));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);

  EXPECT_EQ(::send(pair[0], "x", 1, MSG_NOSIGNAL), 1);
  char c = 0;
  EXPECT_EQ(::recv(pair[1], &c, 1, 0), 1);
  EXPECT_EQ(c, 'x');
  EXPECT_FALSE(cutSocketReading(-1));
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace platform
