/*
 * Provides stream Unix-domain sockets: LocalListener binds and accepts, and LocalConnection
 * connects, reads lines, writes data and passes descriptors with SCM_RIGHTS. Every socket is
 * non-blocking and close-on-exec. Each wait goes through waitFor with one deadline fixed per call,
 * so a timeout covers the whole operation rather than each poll. Partial lines stay in pending_
 * between readLine calls. A listener removes its socket file on destruction only while that path
 * still names the socket it bound.
 */
#include "platform/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The most descriptors one message carries.
constexpr size_t kMaxDescriptors = 64;

// Clamps the remaining time at 0, because a negative timeout would make poll wait for ever.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// waitFor polls fd until events or the deadline; true when ready.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, remainingMs(deadline));
    // Any returned event counts as ready, errors and hang-ups included; the following call then
    // reports the failure.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The length must leave room for the terminating zero that the memset already placed.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

LocalConnection::~LocalConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<LocalConnection> LocalConnection::connect(const std::string& path, int timeoutMs) {
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // The descriptor is owned from here on, so every early nullptr return below closes it.
  std::unique_ptr<LocalConnection> c(new LocalConnection(fd));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return c;
  // A non-blocking connect reports EINPROGRESS, or EAGAIN when the listener's queue is full, and
  // finishes while poll waits.
  if (errno != EINPROGRESS && errno != EAGAIN) return nullptr;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!waitFor(fd, POLLOUT, deadline)) return nullptr;
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR gives the outcome of the pending connect once the socket is writable.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return nullptr;
  return c;
}

std::optional<std::string> LocalConnection::readLine(size_t maxBytes, int timeoutMs) {
  std::vector<int> unwanted;
  auto line = readLineWithDescriptors(maxBytes, timeoutMs, unwanted);
  // Descriptors the caller did not ask for are closed, so none are left open.
  for (int fd : unwanted) ::close(fd);
  return line;
}

std::optional<std::string> LocalConnection::readLineWithDescriptors(size_t maxBytes, int timeoutMs,
                                                                    std::vector<int>& descriptors) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Bytes after an earlier newline stay in pending_ and are served before the socket is read
    // again.
    auto lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string line = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      // Accepts CRLF endings; for example "abc\r\n" yields "abc".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Only a line without a newline is measured; once the buffer already exceeds maxBytes the read
    // gives up.
    if (pending_.size() > maxBytes) return std::nullopt;
    if (!waitFor(fd_, POLLIN, deadline)) return std::nullopt;
    char buf[512];
    iovec iov{buf, sizeof buf};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC makes every received descriptor close-on-exec from the moment it arrives.
    ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // The payload length divided by sizeof(int) gives the count; for example 12 payload bytes
      // hold 3 descriptors.
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        // memcpy is used because CMSG_DATA need not be aligned for an int.
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        descriptors.push_back(fd);
      }
    }
    // Descriptors are collected before the end-of-stream check, so ones that arrived with the last
    // bytes still reach the caller.
    if (n == 0) return std::nullopt;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

bool LocalConnection::writeWithDescriptors(std::string_view data, const std::vector<int>& descriptors,
                                           int timeoutMs) {
  if (descriptors.empty()) return writeAll(data, timeoutMs);
  // Descriptors travel with at least one data byte, so empty data is refused, as is more than
  // kMaxDescriptors descriptors.
  if (data.empty() || data.size() > 4096 || descriptors.size() > kMaxDescriptors) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  iovec iov{const_cast<char*>(data.data()), data.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  std::memset(control, 0, sizeof control);
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  // The control length covers only the descriptors actually sent, not the whole buffer.
  msg.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
  std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a SIGPIPE.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    // The descriptors go with the first chunk; the rest goes out through plain writeAll so they
    // are not sent twice.
    if (n > 0) return writeAll(data.substr(static_cast<size_t>(n)), remainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && waitFor(fd_, POLLOUT, deadline)) continue;
    return false;
  }
}

long long LocalConnection::peerUserId() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED gives the credentials the peer had when it connected; -1 means they could not be
  // had.
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
  return static_cast<long long>(cred.uid);
}

bool LocalConnection::peerClosed() {
  for (;;) {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    // A zero-timeout poll with no event means the peer is still there; a poll error counts as
    // closed.
    if (r <= 0) return r < 0;
    if (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) return true;
    char buf[256];
    // Waiting bytes are read and discarded so that an end of stream behind them can show; the loop
    // repeats after each read that returned data.
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EINTR;
  }
}

bool LocalConnection::writeAll(std::string_view data, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && waitFor(fd_, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

bool removeStaleSocket(const std::string& path) {
  struct stat st;
  // Nothing at path counts as success; any other lstat failure does not.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  // Connect first: a listener that answers keeps its socket, also one whose
  // queue is full (EAGAIN). Only a refusal (nobody bound there, or no socket
  // at all) makes the file stale.
  sockaddr_un addr;
  if (!fillAddress(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int e = r == 0 ? 0 : errno;
  ::close(fd);
  if (e != ECONNREFUSED && e != ENOTSOCK && e != ENOENT) return false;
  // ENOENT counts as success, because the file may vanish between the connect and the unlink.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

LocalListener::~LocalListener() {
  if (fd_ >= 0) ::close(fd_);
  // dev_ and ino_ tell whether the file at path is still this socket, so a socket that has
  // replaced it there is not removed.
  if (stillAtPath()) ::unlink(path_.c_str());
}

bool LocalListener::stillAtPath() const {
  struct stat st;
  return ::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_;
}

std::unique_ptr<LocalListener> LocalListener::listen(const std::string& path, std::string& err) {
  sockaddr_un addr;
  if (!fillAddress(path, addr)) {
    err = "socket path too long: " + path;
    return nullptr;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    err = std::strerror(errno);
    return nullptr;
  }
  // bind fails with EADDRINUSE while any file stands at path, so a stale socket has to go first.
  if (!removeStaleSocket(path)) {
    err = "a listener already answers on " + path;
    ::close(fd);
    return nullptr;
  }
  // chmod to 0600 limits connecting to the socket's owner; the backlog is 8.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 8) != 0) {
    err = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<LocalListener> l(new LocalListener(fd, path));
  struct stat st;
  // The device and inode recorded here are what stillAtPath later compares against.
  if (::lstat(path.c_str(), &st) == 0) {
    l->dev_ = st.st_dev;
    l->ino_ = st.st_ino;
  }
  return l;
}

std::unique_ptr<LocalConnection> LocalListener::accept(int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The accepted socket is non-blocking and close-on-exec as well, like those made by connect.
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) return std::unique_ptr<LocalConnection>(new LocalConnection(c));
    if (errno == EINTR) continue;
    // Only EAGAIN waits for another connection, and only until the deadline; any other error
    // returns nullptr.
    if (errno != EAGAIN || !waitFor(fd_, POLLIN, deadline)) return nullptr;
  }
}

}  // namespace platform
