#include "desktop_common/WindowMessage.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace desktop {
namespace {

bool privateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

bool parseLong(std::string_view s, long& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

}  // namespace

std::string RuntimeFolder() {
  std::string base;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/')
    base = std::string(x) + "/quelvane";
  else
    base = "/tmp/quelvane-" + std::to_string(::getuid());
  return privateFolder(base) ? base : "";
}

std::string WindowEndpoint(std::string_view className, std::string_view caption) {
  std::string folder = RuntimeFolder();
  if (folder.empty()) return "";
  return folder + "/win-" + std::string(className) + "-" + std::string(caption);
}

SendResult SendWindowMessage(std::string_view className, std::string_view caption, std::string_view message,
                             long wParam, long lParam, int timeoutMs) {
  std::string path = WindowEndpoint(className, caption);
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return SendResult::NotFound;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SendResult::NotFound;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return SendResult::NotFound;
  }
  std::string request = std::string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam) + "\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    ::close(fd);
    return SendResult::NotFound;
  }
  // Wait for the reply line; the receiver closing without one (it ended
  // while handling the message) counts as handled too.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string reply;
  SendResult result = SendResult::TimedOut;
  for (;;) {
    long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = SendResult::Handled;
      break;
    }
    reply.append(buf, size_t(n));
    if (reply.find('\n') != std::string::npos || reply.size() > 256) {
      result = SendResult::Handled;
      break;
    }
  }
  ::close(fd);
  return result;
}

std::optional<WindowMessage> ParseWindowMessage(std::string_view line) {
  size_t a = line.find(' ');
  if (a == std::string_view::npos || a == 0) return std::nullopt;
  size_t b = line.find(' ', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  WindowMessage m{std::string(line.substr(0, a)), 0, 0};
  if (!parseLong(line.substr(a + 1, b - a - 1), m.wParam) || !parseLong(line.substr(b + 1), m.lParam))
    return std::nullopt;
  return m;
}

}  // namespace desktop
