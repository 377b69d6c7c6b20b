// OtherUser.h - a connection made by a process of another user, for tests
// of what a service grants to other local users. Needs root (the child
// process changes its user id); callers skip when not root.
//
//   auto r = platform::testing::connectAsUser(65534, "127.0.0.1", port, "USER a!b\r\n", 5000);
//   EXPECT_EQ(r.received.substr(0, 4), "-ERR");
//   EXPECT_TRUE(r.closed);
#ifndef PLATFORM_TESTING_OTHERUSER_H
#define PLATFORM_TESTING_OTHERUSER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace platform::testing {

// kNobody: the unprivileged account of Debian.
inline constexpr unsigned kNobody = 65534;

struct OtherUserResult {
  bool connected = false;
  bool closed = false;   // the service ended the connection
  std::string received;  // what the service sent, up to the end or the time limit
};

inline bool runningAsRoot() { return ::geteuid() == 0; }

// connectAsUser forks a child that takes user id uid, connects to host:port
// (a numeric IPv4 or IPv6 address), sends text and reads until the service
// closes the connection or timeoutMs passes. Only system calls run in the
// child.
inline OtherUserResult connectAsUser(unsigned uid, const std::string& host, int port, const std::string& text,
                                     int timeoutMs) {
  OtherUserResult r;
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return r;
  sockaddr_storage ss;
  std::memset(&ss, 0, sizeof ss);
  socklen_t len;
  if (host.find(':') == std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(uint16_t(port));
    ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  }
  pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    // Child: status byte 'c' (connected) or 'n', then the bytes received,
    // then 'E' (closed by the service) or 'T' (time limit) as the last byte.
    ::close(pipeFd[0]);
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    int fd = ::socket(ss.ss_family, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
      (void)!::write(pipeFd[1], "n", 1);
      ::_exit(0);
    }
    (void)!::write(pipeFd[1], "c", 1);
    if (!text.empty()) (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) {
        (void)!::write(pipeFd[1], "T", 1);
        break;
      }
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        (void)!::write(pipeFd[1], "E", 1);
        break;
      }
      (void)!::write(pipeFd[1], buf, size_t(n));
    }
    ::_exit(0);
  }
  ::close(pipeFd[1]);
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(pipeFd[0], buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, size_t(n));
  }
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (all.empty() || all[0] != 'c') return r;
  r.connected = true;
  if (all.size() >= 2) {
    r.closed = all.back() == 'E';
    r.received = all.substr(1, all.size() - 2);
  }
  return r;
}

// ListenerAsUser: a process that listens on address:port (a numeric IPv4
// or IPv6 address; IPv6 only, as the proxy binds it) as user uid (-1: as
// this user) until the object ends. held() tells whether it could bind.
class ListenerAsUser {
 public:
  ListenerAsUser(long uid, const std::string& address, int port) {
    int pipeFd[2];
    if (::pipe(pipeFd) != 0) return;
    pid_ = ::fork();
    if (pid_ < 0) return;
    if (pid_ == 0) {
      ::close(pipeFd[0]);
      if (uid >= 0 && (::setgid(gid_t(uid)) != 0 || ::setuid(uid_t(uid)) != 0)) ::_exit(2);
      sockaddr_storage ss;
      std::memset(&ss, 0, sizeof ss);
      socklen_t len;
      bool v6 = address.find(':') != std::string::npos;
      if (!v6) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
        len = sizeof *a;
      } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(port));
        ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
        len = sizeof *a;
      }
      int fd = ::socket(ss.ss_family, SOCK_STREAM, 0);
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(fd, 5) == 0;
      (void)!::write(pipeFd[1], ok ? "l" : "n", 1);
      for (;;) ::pause();
    }
    ::close(pipeFd[1]);
    char c = 0;
    held_ = ::read(pipeFd[0], &c, 1) == 1 && c == 'l';
    ::close(pipeFd[0]);
  }
  ~ListenerAsUser() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ListenerAsUser(const ListenerAsUser&) = delete;
  ListenerAsUser& operator=(const ListenerAsUser&) = delete;
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace platform::testing

#endif  // PLATFORM_TESTING_OTHERUSER_H
