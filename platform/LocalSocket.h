// LocalSocket.h - Unix-domain stream sockets at a path, for short line
// requests between the desktop programs ("raise", a stop request and its
// reply). Every wait is bounded; descriptors are close-on-exec; SIGPIPE never
// fires.
//
//   std::string err;
//   auto lst = platform::LocalListener::listen(dir + "/x.sock", err);
//   // in a Qt program: a QSocketNotifier on lst->fd() calls accept(0)
//   if (auto c = lst->accept(1000)) { auto line = c->readLine(64, 1000); c->writeAll("done\n", 1000); }
//
//   if (auto c = platform::LocalConnection::connect(dir + "/x.sock", 1000)) c->writeAll("raise\n", 1000);
#ifndef PLATFORM_LOCALSOCKET_H
#define PLATFORM_LOCALSOCKET_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class LocalConnection {
 public:
  ~LocalConnection();
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;

  // connect reaches the listener at path; null when nobody listens there
  // (no file, a file left by a dead listener) or the wait ran out.
  static std::unique_ptr<LocalConnection> connect(const std::string& path, int timeoutMs);
  // readLine reads up to the first LF (not included, a CR before it is
  // dropped); nullopt on time-out, end of stream or more than maxBytes.
  std::optional<std::string> readLine(size_t maxBytes, int timeoutMs);
  // writeAll sends every byte within timeoutMs.
  bool writeAll(std::string_view data, int timeoutMs);
  // writeWithDescriptors sends data (at most 4096 bytes) with copies of
  // descriptors attached (at most 64); the descriptors stay the caller's.
  bool writeWithDescriptors(std::string_view data, const std::vector<int>& descriptors, int timeoutMs);
  // readLineWithDescriptors is readLine that also takes the descriptors
  // that came with the bytes (close-on-exec, appended to descriptors, the
  // caller's to close); descriptors sent with plain readLine are closed.
  std::optional<std::string> readLineWithDescriptors(size_t maxBytes, int timeoutMs, std::vector<int>& descriptors);
  // peerUserId: the user id of the process at the other end, as the kernel
  // recorded it when the connection was made; -1 when unknown.
  long long peerUserId() const;
  // peerClosed: true once the other end has closed the connection (or the
  // process that held it has ended); never waits. Bytes that came are
  // dropped.
  bool peerClosed();

 private:
  friend class LocalListener;
  explicit LocalConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::string pending_;
};

class LocalListener {
 public:
  // The destructor closes the socket and removes its file, when that is
  // still this listener's.
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // listen makes the socket at path (mode 0600). A file already at path is
  // removed first only when nothing answers on it (removeStaleSocket); a
  // live listener there is never replaced: null with err set, as when the
  // socket cannot be made (a path too long included).
  static std::unique_ptr<LocalListener> listen(const std::string& path, std::string& err);
  // stillAtPath: true while the file at path() is this listener's socket
  // (false once it was removed, or another file took its place).
  bool stillAtPath() const;
  // fd can be watched for readability (a waiting connection).
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // accept takes one waiting connection, waiting up to timeoutMs; null when
  // none came.
  std::unique_ptr<LocalConnection> accept(int timeoutMs);

 private:
  LocalListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
  // The socket file made at listen.
  unsigned long long dev_ = 0, ino_ = 0;
};

// removeStaleSocket frees path for a new listener: whatever is there is
// removed when nothing answers on it (a socket left by a listener that has
// gone, any other file), and left alone when a listener answers. True when
// path is free afterwards.
bool removeStaleSocket(const std::string& path);

}  // namespace platform

#endif  // PLATFORM_LOCALSOCKET_H
