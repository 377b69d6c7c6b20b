#include "platform/LocalSocket.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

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

TEST(LocalSocket, ALiveListenerIsNeverReplacedAndADeadOnesSocketIs) {
  common::testing::TempDir dir;
  std::string err;
  auto first = LocalListener::listen(dir.file("w.sock"), err);
  ASSERT_TRUE(first) << err;
  std::string err2;
  EXPECT_FALSE(LocalListener::listen(dir.file("w.sock"), err2));
  EXPECT_NE(err2.find("a listener already answers on"), std::string::npos) << err2;
  EXPECT_FALSE(removeStaleSocket(dir.file("w.sock")));
  // The first listener is still the one reached (the check's own connection
  // is waiting too and says nothing).
  auto c = LocalConnection::connect(dir.file("w.sock"), 2000);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->writeAll("raise\n", 2000));
  bool reached = false;
  for (int i = 0; i < 3 && !reached; ++i)
    if (auto a = first->accept(2000)) reached = a->readLine(64, 200) == std::optional<std::string>("raise");
  EXPECT_TRUE(reached);

  // A listener that ended without removing its socket (killed): the socket
  // answers nobody and is taken over.
  std::string dead = dir.file("dead.sock");
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, dead.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);  // the process is gone; its file stays
  }
  ASSERT_TRUE(dir.exists("dead.sock"));
  EXPECT_TRUE(LocalListener::listen(dead, err)) << err;
  EXPECT_TRUE(removeStaleSocket(dir.file("never-there.sock")));

  // A live listener whose queue is full (it is busy) still keeps its socket.
  std::string busy = dir.file("busy.sock");
  auto l = LocalListener::listen(busy, err);
  ASSERT_TRUE(l) << err;
  sockaddr_un busyAddr{};
  busyAddr.sun_family = AF_UNIX;
  std::strcpy(busyAddr.sun_path, busy.c_str());
  std::vector<int> waiting;
  bool full = false;
  for (int i = 0; i < 64 && !full; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    full = ::connect(fd, reinterpret_cast<sockaddr*>(&busyAddr), sizeof busyAddr) != 0;
    waiting.push_back(fd);
  }
  ASSERT_TRUE(full);
  EXPECT_FALSE(removeStaleSocket(busy));
  for (int fd : waiting) ::close(fd);
  EXPECT_TRUE(dir.exists("busy.sock"));
}

TEST(LocalSocket, DescriptorsTravelWithTheLineAndThePeersUserIsKnown) {
  common::testing::TempDir dir;
  std::string err;
  auto lst = LocalListener::listen(dir.file("h.sock"), err);
  ASSERT_TRUE(lst) << err;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  std::thread peer([&] {
    auto c = LocalConnection::connect(dir.file("h.sock"), 5000);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->peerUserId(), static_cast<long long>(::getuid()));
    EXPECT_TRUE(c->writeWithDescriptors("sockets 1\n", {pipeFds[1]}, 5000));
  });
  auto c = lst->accept(10000);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->peerUserId(), static_cast<long long>(::getuid()));
  std::vector<int> got;
  EXPECT_EQ(c->readLineWithDescriptors(64, 10000, got), "sockets 1");
  peer.join();
  ASSERT_EQ(got.size(), 1u);
  // A copy of the write end: the sender's stays open, and what goes into
  // the copy comes out of the pipe; it closes on exec.
  EXPECT_NE(got[0], pipeFds[1]);
  EXPECT_EQ(::fcntl(got[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_EQ(::write(got[0], "x", 1), 1);
  char b = 0;
  ASSERT_EQ(::read(pipeFds[0], &b, 1), 1);
  EXPECT_EQ(b, 'x');
  for (int fd : {got[0], pipeFds[0], pipeFds[1]}) ::close(fd);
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
