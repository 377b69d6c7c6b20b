/*
 * Tests handing listening sockets from an engine endpoint to a taker. Each test gives the process
 * a fresh runtime folder and opens an endpoint for an installation folder. serveOne then runs on a
 * thread of its own while the main thread calls takeEngineSockets, and the thread is joined before
 * either side's result is checked. serveOne waits for a request up to its timeout, so it has to
 * run beside the taker and not before it. The cases cover a TCP listener that outlives its engine,
 * an engine with no sockets, the lifetime of the taker's link, an endpoint whose file was removed,
 * and an endpoint answered by another user.
 */
#include "common/EngineSockets.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "common/testing/TempDir.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/testing/OtherUser.h"

namespace common {
namespace {

class EngineSockets : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Each test gets its own runtime folder, so endpoints of different tests never meet; the last
  // argument 1 overwrites any value already set.
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir.mkdir("run").c_str(), 1); }
};

TEST_F(EngineSockets, TheServingEnginesSocketsGoToTheAskerAndStayOpenInTheEngine) {
  std::string err;
  // Port 0 lets the system choose a free port, which the test reads back through port().
  auto proxy = platform::TcpListener::listenLoopback(0, 5, err);
  ASSERT_TRUE(proxy) << err;
  auto ep = EngineSocketsEndpoint::open(dir.mkdir("inst"), err);
  ASSERT_TRUE(ep) << err;
  bool handed = false;
  std::unique_ptr<platform::LocalConnection> taker;
  std::thread engine([&] {
    // The 10000 ms bound lets a broken exchange fail the test instead of hanging it.
    taker = ep->serveOne(10000, [&] { return proxy->descriptors(); });
    handed = taker != nullptr;
  });
  // The same installation under another spelling of its path.
  auto took = takeEngineSockets(dir.file("inst") + "/.", 10000);
  // The join orders the thread's writes to handed and taker before the checks below read them.
  engine.join();
  EXPECT_TRUE(handed);
  ASSERT_TRUE(took);
  auto* fds = &took->fds;
  // One received descriptor is expected for each listening socket of the proxy.
  ASSERT_EQ(fds->size(), proxy->descriptors().size());
  auto taken = platform::TcpListener::adopt(*fds, err);
  // The received descriptors are the test's to close; the adopted listener keeps accepting after
  // they are closed, as the end of the test shows.
  for (int fd : *fds) platform::closeDescriptor(fd);
  ASSERT_TRUE(taken) << err;
  EXPECT_EQ(taken->port(), proxy->port());
  // The engine's sockets end; the port stays held by the copies taken.
  int port = proxy->port();
  proxy.reset();
  // With the engine's listener gone, binding the port fails because the taken copies still listen
  // on it.
  EXPECT_FALSE(platform::TcpListener::listenLoopback(port, 5, err));
  auto c = platform::TcpStream::connect("127.0.0.1", port, 5000);
  ASSERT_TRUE(c.stream) << c.message;
  // A connection to the port reaches the taken listener.
  EXPECT_EQ(taken->acceptFor(5000).status, platform::NetStatus::Ok);
}

TEST_F(EngineSockets, AnEngineWithoutSocketsSaysSoAndNoEngineIsNothing) {
  // Before any endpoint exists, asking gives nullopt within its 500 ms.
  EXPECT_FALSE(takeEngineSockets(dir.mkdir("inst"), 500));
  std::string err;
  auto ep = EngineSocketsEndpoint::open(dir.file("inst"), err);
  ASSERT_TRUE(ep) << err;
  // With no descriptors to hand, serveOne keeps no connection and returns null, yet the asker
  // still gets an answer.
  std::thread engine([&] { EXPECT_FALSE(ep->serveOne(10000, [] { return std::vector<int>{}; })); });
  auto took = takeEngineSockets(dir.file("inst"), 10000);
  engine.join();
  ASSERT_TRUE(took);
  // An answer with no sockets is a present result with an empty list, not nullopt.
  EXPECT_TRUE(took->fds.empty());
  // A second engine of the same installation cannot take the endpoint.
  EXPECT_FALSE(EngineSocketsEndpoint::open(dir.file("inst"), err));
  // Another installation has its own.
  EXPECT_TRUE(EngineSocketsEndpoint::open(dir.mkdir("other"), err)) << err;
}

TEST_F(EngineSockets, TheEngineKnowsItsTakerOnlyWhileTheTakerKeepsItsConnection) {
  std::string err;
  auto proxy = platform::TcpListener::listenLoopback(0, 5, err);
  ASSERT_TRUE(proxy) << err;
  auto ep = EngineSocketsEndpoint::open(dir.mkdir("inst"), err);
  ASSERT_TRUE(ep) << err;
  std::unique_ptr<platform::LocalConnection> taker;
  std::thread engine([&] { taker = ep->serveOne(10000, [&] { return proxy->descriptors(); }); });
  auto took = takeEngineSockets(dir.file("inst"), 10000);
  engine.join();
  ASSERT_TRUE(took);
  ASSERT_TRUE(taker);
  for (int fd : took->fds) platform::closeDescriptor(fd);
  EXPECT_FALSE(taker->peerClosed());
  // Asking twice shows that a false answer stays false while the taker still holds its link.
  EXPECT_FALSE(taker->peerClosed());
  // The taker goes (its process ends, or it lets go of the connection).
  took->link.reset();
  // Once the taker drops its link, the engine sees the peer closed, so it no longer counts as
  // supervised.
  EXPECT_TRUE(taker->peerClosed());
}

TEST_F(EngineSockets, AnEndpointWhoseFileIsGoneSaysSoAndANewOneCanBeOpened) {
  std::string err;
  auto ep = EngineSocketsEndpoint::open(dir.mkdir("inst"), err);
  ASSERT_TRUE(ep) << err;
  EXPECT_TRUE(ep->inPlace());
  // The runtime folder is cleaned.
  std::filesystem::remove_all(dir.file("run/quelvane"));
  EXPECT_FALSE(ep->inPlace());
  // Unlike the second open in the previous test, this one succeeds because the first endpoint's
  // file is no longer in place.
  auto again = EngineSocketsEndpoint::open(dir.file("inst"), err);
  ASSERT_TRUE(again) << err;
  EXPECT_TRUE(again->inPlace());
  // The old endpoint ends without removing the new one's file.
  ep.reset();
  // Destroying the old endpoint leaves the new endpoint's file where it is.
  EXPECT_TRUE(again->inPlace());
  std::thread engine([&] { again->serveOne(10000, [] { return std::vector<int>{}; }); });
  auto took = takeEngineSockets(dir.file("inst"), 10000);
  engine.join();
  EXPECT_TRUE(took);
}

TEST_F(EngineSockets, NothingIsTakenFromAnEndpointAnotherUserAnswers) {
  // Changing to another user id needs root, so the test is skipped otherwise.
  if (!platform::testing::runningAsRoot()) GTEST_SKIP() << "another user id needs root";
  std::string err;
  // What another user could hand over: a listener on a loopback address.
  auto bait = platform::TcpListener::listenOn("127.0.0.1", 0, 5, err);
  ASSERT_TRUE(bait) << err;
  std::string path = engineSocketsPath(dir.mkdir("inst"));
  ASSERT_FALSE(path.empty());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zero-filled, so the path stays NUL-terminated as long as it fits in sun_path.
  std::memcpy(addr.sun_path, path.data(), path.size());
  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // The socket is bound before the fork, and the child listens on it after dropping to another
  // user, so the peer that answers belongs to that user.
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int ready[2];
  // The pipe holds the taker back until the child listens; if the child fails, it exits, the read
  // returns 0 and the assertion below fails.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The other user listens and answers every request with its socket.
    if (::setresgid(platform::testing::kNobody, platform::testing::kNobody, platform::testing::kNobody) != 0 ||
        ::setresuid(platform::testing::kNobody, platform::testing::kNobody, platform::testing::kNobody) != 0 ||
        ::listen(lfd, 1) != 0)
      ::_exit(1);
    (void)::write(ready[1], "r", 1);
    int c = ::accept(lfd, nullptr, nullptr);
    char buf[64];
    (void)::read(c, buf, sizeof buf);
    // The answer is well formed, "sockets 1" with one descriptor sent as SCM_RIGHTS, so a refusal
    // can only come from the check on the peer's user.
    int fd = bait->descriptors()[0];
    char text[] = "sockets 1\n";
    iovec iov{text, sizeof text - 1};
    // CMSG_SPACE sizes the buffer for exactly one int descriptor, and alignas gives the alignment
    // that CMSG_FIRSTHDR needs.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
    (void)::sendmsg(c, &msg, MSG_NOSIGNAL);
    ::sleep(5);
    ::_exit(0);
  }
  ::close(lfd);
  ::close(ready[1]);
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  std::string why;
  // The 3000 ms bound is shorter than the child's 5 s sleep, so the child is still connected while
  // the take runs.
  auto took = takeEngineSockets(dir.file("inst"), 3000, &why);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(took);
  // why has to name the user id that answered.
  EXPECT_NE(why.find("answered by user id 65534"), std::string::npos) << why;
}

}  // namespace
}  // namespace common
