/*
 * Builds the socket paths that findable windows listen on, sends one message line to such a socket
 * and waits a bounded time for the answer, and parses request lines on the receiving side. An
 * endpoint path joins the per-user runtime folder, the class, the caption and a hash of the
 * installation's real path. A runtime folder that cannot be had becomes "", and every send to ""
 * gives NotFound.
 */
#include "desktop_common/WindowMessage.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"
#include "platform/LocalSocket.h"
#include "platform/RuntimeFolder.h"

namespace desktop {
namespace {

// Accepts only a whole, non-empty decimal number with an optional minus sign. "7x" and " 7" fail
// because from_chars stops early or at once, and overflow fails through ec.
bool parseLong(std::string_view s, long& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

// Falls back to the path as given when it cannot be resolved, for example for a folder that does
// not exist, so a name can still be built.
std::string realPath(const std::string& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  return ec ? path : real.string();
}

}  // namespace

std::string InstallationFolder() { return realPath(platform::executableDirectory()); }

std::string RuntimeFolder() {
  try {
    return platform::runtimeFolder();
  } catch (const std::system_error&) {
    return "";
  }
}

std::string WindowEndpoint(std::string_view className, std::string_view caption) {
  return WindowEndpointOf(className, caption, InstallationFolder());
}

std::string WindowEndpointOf(std::string_view className, std::string_view caption, const std::string& installation) {
  std::string folder = RuntimeFolder();
  if (folder.empty()) return "";
  return folder + "/win-" + std::string(className) + "-" + std::string(caption) + "-" +
         platform::pathHash(realPath(installation));
}

SendResult SendWindowMessage(std::string_view className, std::string_view caption, std::string_view message,
                             long wParam, long lParam, int timeoutMs) {
  return SendWindowMessageTo(WindowEndpoint(className, caption), message, wParam, lParam, timeoutMs);
}

SendResult SendWindowMessageTo(const std::string& path, std::string_view message, long wParam, long lParam,
                               int timeoutMs, std::string* reply) {
  // Nothing listening, a failed connect and a failed write all give NotFound; only a connected
  // receiver that stays silent past the timeout gives TimedOut. Any reply line counts as Handled,
  // and judging its text is left to the caller.
  if (path.empty()) return SendResult::NotFound;
  auto c = platform::LocalConnection::connect(path, timeoutMs);
  if (!c) return SendResult::NotFound;
  std::string request = std::string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam) + "\n";
  if (!c->writeAll(request, timeoutMs)) return SendResult::NotFound;
  // The receiver answers once it has handled the message.
  auto line = c->readLine(256, timeoutMs);
  if (!line) return SendResult::TimedOut;
  if (reply) *reply = *line;
  return SendResult::Handled;
}

std::optional<WindowMessage> ParseWindowMessage(std::string_view line) {
  size_t a = line.find(' ');
  // The name is the text before the first space and must not be empty, the wParam lies between the
  // first and second space, and the lParam is all the rest. So in "QVMsgConst 1  0" the lParam is
  // " 0", which parseLong rejects.
  if (a == std::string_view::npos || a == 0) return std::nullopt;
  size_t b = line.find(' ', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  WindowMessage m{std::string(line.substr(0, a)), 0, 0};
  if (!parseLong(line.substr(a + 1, b - a - 1), m.wParam) || !parseLong(line.substr(b + 1), m.lParam))
    return std::nullopt;
  return m;
}

}  // namespace desktop
