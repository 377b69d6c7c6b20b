/*
 * A per-user local socket lets a running engine hand its open socket descriptors to another
 * process run by the same user. The socket's path comes from the runtime folder and a hash of the
 * installation's canonical path. The taker sends "sockets\n", and the serving side answers
 * "sockets N\n" with N descriptors attached. Both ends refuse a peer whose user id differs from
 * their own.
 */
#include "common/EngineSockets.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/Process.h"
#include "platform/RuntimeFolder.h"
#include "platform/Socket.h"

namespace common {

namespace {

constexpr const char* kRequest = "sockets";
constexpr int kReplyWaitMs = 1000;

std::string realPath(const std::string& path) {
  std::error_code ec;
  // If canonical fails, for example because the path does not exist, the path is hashed as given.
  // Two spellings of the same directory then name different endpoints.
  auto real = std::filesystem::canonical(path, ec);
  return ec ? path : real.string();
}

}  // namespace

std::string engineSocketsPath(const std::string& installationDir) {
  std::string folder;
  try {
    folder = platform::runtimeFolder();
  } catch (const std::system_error&) {
    // An empty path tells both callers there is no endpoint to use.
    return "";
  }
  return folder + "/engine-sockets-" + platform::pathHash(realPath(installationDir)) + ".sock";
}

std::optional<TakenSockets> takeEngineSockets(const std::string& installationDir, int timeoutMs, std::string* why) {
  std::string path = engineSocketsPath(installationDir);
  if (path.empty()) return std::nullopt;
  auto c = platform::LocalConnection::connect(path, timeoutMs);
  if (!c) return std::nullopt;
  // Only this user's own engine hands over sockets worth holding.
  long long peer = c->peerUserId();
  if (peer != platform::currentUserId()) {
    if (why)
      *why = "the engine's endpoint is answered by user id " + std::to_string(peer) + "; nothing is taken from it";
    return std::nullopt;
  }
  if (!c->writeAll(std::string(kRequest) + "\n", timeoutMs)) return std::nullopt;
  std::vector<int> fds;
  // The reply line is limited to 64 bytes, and any descriptors that arrive with it are collected
  // into fds.
  auto line = c->readLineWithDescriptors(64, timeoutMs, fds);
  std::string_view reply = line ? std::string_view(*line) : std::string_view();
  std::string_view head = "sockets ";
  size_t count = 0;
  bool understood = reply.starts_with(head);
  if (understood) {
    auto digits = reply.substr(head.size());
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // The announced count must equal the descriptors actually received: "sockets 2" with two fds
    // is accepted, with one it is not.
    understood = r.ec == std::errc() && r.ptr == digits.data() + digits.size() && count == fds.size();
  }
  if (!understood) {
    // Descriptors already received are closed, so a rejected reply leaks none.
    for (int fd : fds) platform::closeDescriptor(fd);
    return std::nullopt;
  }
  return TakenSockets{std::move(fds), std::move(c)};
}

std::unique_ptr<EngineSocketsEndpoint> EngineSocketsEndpoint::open(const std::string& installationDir,
                                                                   std::string& err) {
  std::string path = engineSocketsPath(installationDir);
  if (path.empty()) {
    err = "no runtime folder";
    return nullptr;
  }
  auto l = platform::LocalListener::listen(path, err);
  if (!l) return nullptr;
  return std::unique_ptr<EngineSocketsEndpoint>(new EngineSocketsEndpoint(std::move(l)));
}

std::unique_ptr<platform::LocalConnection> EngineSocketsEndpoint::serveOne(
    int timeoutMs, const std::function<std::vector<int>()>& sockets) {
  auto c = listener_->accept(timeoutMs);
  if (!c) return nullptr;
  // The request must arrive within kReplyWaitMs (1000 ms) and be exactly "sockets".
  auto line = c->readLine(64, kReplyWaitMs);
  if (!line || *line != kRequest) return nullptr;
  // The runtime folder is the user's alone; the peer's user is checked all
  // the same, since listening sockets are worth taking.
  if (c->peerUserId() != platform::currentUserId()) {
    c->writeAll("refused\n", kReplyWaitMs);
    return nullptr;
  }
  // The callback runs only after the request and the user check pass, so a refused peer never
  // causes descriptors to be gathered.
  std::vector<int> fds = sockets();
  // With no descriptors, "sockets 0" is still sent, but the caller gets null just as when the
  // write fails.
  if (!c->writeWithDescriptors("sockets " + std::to_string(fds.size()) + "\n", fds, kReplyWaitMs) || fds.empty())
    return nullptr;
  return c;
}

}  // namespace common
