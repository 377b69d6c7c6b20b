#include "email/SocketHandover.h"

#include <algorithm>

#include "common/EngineSockets.h"
#include "email/rt/Interrupt.h"
#include "email/rt/Log.h"
#include "platform/LocalSocket.h"
#include "platform/Socket.h"

namespace email {

namespace {
constexpr int kAcceptMs = 1000;
}  // namespace

SocketHandover::SocketHandover(std::string installationDir, Sockets sockets)
    : rt::ServiceThread("SocketHandover"), dir_(std::move(installationDir)), sockets_(std::move(sockets)) {}

SocketHandover::~SocketHandover() = default;

bool SocketHandover::watched() {
  std::lock_guard<std::mutex> g(takersMutex_);
  std::erase_if(takers_, [](const auto& c) { return c->peerClosed(); });
  return !takers_.empty();
}

void SocketHandover::run() {
  std::unique_ptr<common::EngineSocketsEndpoint> endpoint;
  std::string said;
  while (!stopped.load()) {
    if (endpoint && !endpoint->inPlace()) {
      // The runtime folder was cleaned (or removed): a watchdog started
      // from now on finds the engine only at a new endpoint.
      rt::out("[POP3PROXY] the hand-over endpoint " + endpoint->path() + " is gone; it is made again");
      endpoint.reset();
    }
    if (!endpoint) {
      std::string why;
      endpoint = common::EngineSocketsEndpoint::open(dir_, why);
      if (!endpoint) {
        if (why != said) rt::out("[POP3PROXY] a watchdog started later cannot take over the proxy's sockets: " + why);
        said = why;
        rt::sleepSeconds(1);
        continue;
      }
      said.clear();
    }
    auto taker = endpoint->serveOne(kAcceptMs, [this] {
      handed_ = sockets_();
      return handed_ ? handed_->descriptors() : std::vector<int>{};
    });
    // The taker has its own copies now; the engine keeps none beyond its
    // proxy's, so a port the proxy leaves is free.
    int port = handed_ ? handed_->port() : -1;
    handed_.reset();
    if (taker) {
      rt::out("[POP3PROXY] the watchdog now holds the proxy's sockets on port " + std::to_string(port) +
              " as well and starts the next engine with them");
      std::lock_guard<std::mutex> g(takersMutex_);
      takers_.push_back(std::move(taker));
    }
  }
}

}  // namespace email
