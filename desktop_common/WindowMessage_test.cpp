/*
 * Tests endpoint naming, the send-and-wait round trip against a hand-made Unix socket receiver,
 * and the request-line parser. Receiver binds the endpoint that this test program itself would
 * use, and its thread serves exactly one connection. The thread stores what one recv returned,
 * then either answers "done" after a delay or stays silent for 1500 ms, and then closes.
 */
#include "desktop_common/WindowMessage.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/testing/TempDir.h"

namespace desktop {
namespace {

// A window endpoint served by a thread: it reads one request and answers
// after delayMs (or never, with a negative delay).
class Receiver {
 public:
  explicit Receiver(int delayMs) {
    // A socket file left by an earlier run would make bind fail because the address is in use.
    std::string path = WindowEndpoint("TfrmMain", "Quelvane");
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    thread_ = std::thread([this, delayMs] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[128];
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n > 0) request_.assign(buf, size_t(n));
      if (delayMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        (void)!::write(c, "done\n", 5);
      } else {
        // 1500 ms is longer than the sender's 300 ms timeout and longer than the 1400 ms bound the
        // test checks, so the sender can only return through its own timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      }
      ::close(c);
    });
  }
  // Joining first makes the destructor wait until the thread has answered or given up.
  ~Receiver() {
    thread_.join();
    ::close(fd_);
  }
  // Joining makes request_ complete before it is read, and the empty thread left behind keeps the
  // destructor's join valid.
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int fd_ = -1;
  std::thread thread_;
  std::string request_;
};

class WindowMessageTest : public ::testing::Test {
 protected:
  common::testing::TempDir dir;
  // The runtime folder then lies at dir/quelvane, which the endpoint test checks.
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir.str().c_str(), 1); }
};

TEST_F(WindowMessageTest, TheEndpointLivesInAPrivateRuntimeFolder) {
  std::string path = WindowEndpoint("TfrmMain", "Quelvane");
  std::filesystem::path where(path);
  EXPECT_EQ(std::filesystem::canonical(where.parent_path()).string(), dir.str() + "/quelvane") << path;
  EXPECT_EQ(where.filename().string().rfind("win-TfrmMain-Quelvane-", 0), 0u) << path;
  struct stat st {};
  ASSERT_EQ(::stat((dir.str() + "/quelvane").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(WindowMessageTest, EachInstallationHasItsOwnEndpoint) {
  dir.mkdir("a");
  dir.mkdir("b");
  ASSERT_EQ(::symlink(dir.file("a").c_str(), dir.file("link-to-a").c_str()), 0);
  std::string a = WindowEndpointOf("TfrmMain", "Quelvane", dir.file("a"));
  EXPECT_NE(a, WindowEndpointOf("TfrmMain", "Quelvane", dir.file("b")));
  EXPECT_EQ(a, WindowEndpointOf("TfrmMain", "Quelvane", dir.file("link-to-a")));
  EXPECT_EQ(a, WindowEndpointOf("TfrmMain", "Quelvane", dir.file("a") + "/"));
  // A Unix socket path must fit the small sun_path array, so the hashed name keeps the part after
  // the folder short.
  EXPECT_LT(a.size(), dir.str().size() + 64);  // room left in a socket path
  EXPECT_EQ(WindowEndpoint("TfrmMain", "Quelvane"), WindowEndpointOf("TfrmMain", "Quelvane", InstallationFolder()));
  // The test program's own folder is a different installation from dir/a.
  EXPECT_NE(WindowEndpoint("TfrmMain", "Quelvane"), a);
}

TEST_F(WindowMessageTest, NoWindowIsNotFound) {
  EXPECT_EQ(SendWindowMessage("TfrmMain", "Quelvane", "QVMsgConst", 1, 0, 1000), SendResult::NotFound);
}

TEST_F(WindowMessageTest, TheSenderWaitsUntilTheMessageIsHandled) {
  Receiver r(700);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SendWindowMessage("TfrmMain", "Quelvane", "QVMsgConst", 1, 0, 10000), SendResult::Handled);
  // 650 ms against a 700 ms delay leaves slack for timer rounding while still proving that the
  // sender waited for the answer.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(650));
  EXPECT_EQ(r.request(), "QVMsgConst 1 0\n");
}

TEST_F(WindowMessageTest, AHungReceiverDoesNotHoldTheSenderPastItsTimeOut) {
  Receiver r(-1);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(SendWindowMessage("TfrmMain", "Quelvane", "QVMsgConst", 1, 0, 300), SendResult::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));
}

TEST(WindowMessageParse, Lines) {
  auto m = ParseWindowMessage("QVMsgConst 1 0");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "QVMsgConst");
  EXPECT_EQ(m->wParam, 1);
  EXPECT_EQ(m->lParam, 0);
  EXPECT_EQ(ParseWindowMessage("QVMsgConst -3 7")->wParam, -3);
  // Rejected: no name, missing parameters, a non-number, a third parameter, an empty name and a
  // doubled space.
  for (const char* bad : {"", "QVMsgConst", "QVMsgConst 1", "QVMsgConst x 0", "QVMsgConst 1 0 2", " 1 0", "QVMsgConst 1  0"})
    EXPECT_FALSE(ParseWindowMessage(bad)) << bad;
}

}  // namespace
}  // namespace desktop
