#include "email/SocketHandover.h"

#include "common/EngineSockets.h"
#include "email/rt/Log.h"
#include "platform/Socket.h"

namespace email {

namespace {
constexpr int kAcceptMs = 1000;
}  // namespace

SocketHandover::SocketHandover(std::string installationDir, Sockets sockets)
    : rt::ServiceThread("SocketHandover"), dir_(std::move(installationDir)), sockets_(std::move(sockets)) {}

void SocketHandover::run() {
  std::string why;
  auto endpoint = common::EngineSocketsEndpoint::open(dir_, why);
  if (!endpoint) {
    rt::out("[POP3PROXY] a watchdog started later cannot take over the proxy's sockets: " + why);
    return;
  }
  while (!stopped.load()) {
    bool handed = endpoint->serveOne(kAcceptMs, [this] {
      handed_ = sockets_();
      return handed_ ? handed_->descriptors() : std::vector<int>{};
    });
    if (handed)
      rt::out("[POP3PROXY] the watchdog now holds the proxy's sockets on port " + std::to_string(handed_->port()) +
              " as well and starts the next engine with them");
  }
}

}  // namespace email
