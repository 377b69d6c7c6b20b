#include "common/EngineSockets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "common/testing/TempDir.h"
#include "platform/Process.h"
#include "platform/Socket.h"

namespace common {
namespace {

class EngineSockets : public ::testing::Test {
 protected:
  testing::TempDir dir;
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir.mkdir("run").c_str(), 1); }
};

TEST_F(EngineSockets, TheServingEnginesSocketsGoToTheAskerAndStayOpenInTheEngine) {
  std::string err;
  auto proxy = platform::TcpListener::listenLoopback(0, 5, err);
  ASSERT_TRUE(proxy) << err;
  auto ep = EngineSocketsEndpoint::open(dir.mkdir("inst"), err);
  ASSERT_TRUE(ep) << err;
  bool handed = false;
  std::thread engine([&] { handed = ep->serveOne(10000, [&] { return proxy->descriptors(); }); });
  // The same installation under another spelling of its path.
  auto fds = takeEngineSockets(dir.file("inst") + "/.", 10000);
  engine.join();
  EXPECT_TRUE(handed);
  ASSERT_TRUE(fds);
  ASSERT_EQ(fds->size(), proxy->descriptors().size());
  auto taken = platform::TcpListener::adopt(*fds, err);
  for (int fd : *fds) platform::closeDescriptor(fd);
  ASSERT_TRUE(taken) << err;
  EXPECT_EQ(taken->port(), proxy->port());
  // The engine's sockets end; the port stays held by the copies taken.
  int port = proxy->port();
  proxy.reset();
  EXPECT_FALSE(platform::TcpListener::listenLoopback(port, 5, err));
  auto c = platform::TcpStream::connect("127.0.0.1", port, 5000);
  ASSERT_TRUE(c.stream) << c.message;
  EXPECT_EQ(taken->acceptFor(5000).status, platform::NetStatus::Ok);
}

TEST_F(EngineSockets, AnEngineWithoutSocketsSaysSoAndNoEngineIsNothing) {
  EXPECT_FALSE(takeEngineSockets(dir.mkdir("inst"), 500));
  std::string err;
  auto ep = EngineSocketsEndpoint::open(dir.file("inst"), err);
  ASSERT_TRUE(ep) << err;
  std::thread engine([&] { EXPECT_FALSE(ep->serveOne(10000, [] { return std::vector<int>{}; })); });
  auto fds = takeEngineSockets(dir.file("inst"), 10000);
  engine.join();
  ASSERT_TRUE(fds);
  EXPECT_TRUE(fds->empty());
  // A second engine of the same installation cannot take the endpoint.
  EXPECT_FALSE(EngineSocketsEndpoint::open(dir.file("inst"), err));
  // Another installation has its own.
  EXPECT_TRUE(EngineSocketsEndpoint::open(dir.mkdir("other"), err)) << err;
}

}  // namespace
}  // namespace common
