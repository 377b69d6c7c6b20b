#include "platform/LocalSocket.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/testing/TempDir.h"

namespace platform {
namespace {

TEST(LocalSocket, RequestAndReply) {
  common::testing::TempDir dir;
  std::string err;
  auto lst = LocalListener::listen(dir.file("a.sock"), err);
  ASSERT_TRUE(lst) << err;
  std::thread peer([&] {
    auto c = LocalConnection::connect(dir.file("a.sock"), 5000);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->writeAll("QVMsgConst 1 0\r\n", 5000));
    EXPECT_EQ(c->readLine(64, 10000), "done");
  });
  auto c = lst->accept(10000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->readLine(64, 10000), "QVMsgConst 1 0");
  EXPECT_TRUE(c->writeAll("done\n", 5000));
  peer.join();
}

TEST(LocalSocket, NobodyListening) {
  common::testing::TempDir dir;
  EXPECT_FALSE(LocalConnection::connect(dir.file("none.sock"), 500));
  std::string err;
  { auto lst = LocalListener::listen(dir.file("gone.sock"), err); }
  EXPECT_FALSE(dir.exists("gone.sock"));  // the listener removes its file
  dir.write("stale.sock", "");            // a file left by a crash is replaced
  EXPECT_TRUE(LocalListener::listen(dir.file("stale.sock"), err)) << err;
}

TEST(LocalSocket, OverlongOrSilentPeerIsBounded) {
  common::testing::TempDir dir;
  std::string err;
  auto lst = LocalListener::listen(dir.file("a.sock"), err);
  ASSERT_TRUE(lst);
  auto talker = LocalConnection::connect(dir.file("a.sock"), 5000);
  ASSERT_TRUE(talker);
  auto c = lst->accept(5000);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->readLine(64, 200));  // says nothing
  EXPECT_TRUE(talker->writeAll(std::string(100000, 'x'), 5000));
  EXPECT_FALSE(c->readLine(64, 5000));  // never a line end within the limit
  EXPECT_FALSE(LocalListener::listen(dir.file(std::string(120, 'p')), err));
  EXPECT_NE(err, "");
}

}  // namespace
}  // namespace platform
