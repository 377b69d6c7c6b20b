// EngineSockets.h - the engine hands the POP3 proxy's listening sockets to a
// supervisor (the watchdog) that starts while the engine already serves, so
// that the supervisor holds them from then on and the port is never free
// when that engine ends.
//
// The engine listens on a local socket in the per-user runtime folder,
// named after its installation folder. A request "sockets" is answered
// "sockets N" with the N listening sockets attached (N may be 0: the engine
// serves on none); a peer of another user is answered "refused" and gets
// nothing, and the asker takes nothing from an endpoint that another user
// answers. The asker keeps the connection open for as long as it holds the
// sockets: the engine counts as supervised only while such a connection
// lives.
//
//   // engine, on a thread of its own:
//   auto ep = common::EngineSocketsEndpoint::open(platform::executableDirectory(), err);
//   while (running) ep->serveOne(1000, [&] { return listener->descriptors(); });
//
//   // supervisor:
//   if (auto t = common::takeEngineSockets(appDir, 2000)) { ... adopt t->fds, close each, keep t->link }
#ifndef COMMON_ENGINESOCKETS_H
#define COMMON_ENGINESOCKETS_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/LocalSocket.h"

namespace common {

// engineSocketsPath: the endpoint of the engine of the installation in
// installationDir (its real path counts); "" without a runtime folder.
std::string engineSocketsPath(const std::string& installationDir);

// TakenSockets: the received descriptors (close-on-exec, the caller's to
// close) and the connection to the engine, which the taker keeps open for
// as long as it holds them.
struct TakenSockets {
  std::vector<int> fds;
  std::unique_ptr<platform::LocalConnection> link;
};

// takeEngineSockets asks that engine for its listening sockets; nullopt
// when no engine answers, the answer is not understood or the endpoint is
// answered by a process of another user (then why says so).
std::optional<TakenSockets> takeEngineSockets(const std::string& installationDir, int timeoutMs,
                                              std::string* why = nullptr);

class EngineSocketsEndpoint {
 public:
  // open makes the endpoint of the installation in installationDir; null
  // with err set when there is no runtime folder or another engine of that
  // installation answers there.
  static std::unique_ptr<EngineSocketsEndpoint> open(const std::string& installationDir, std::string& err);
  // serveOne answers one request arriving within timeoutMs with the
  // descriptors that sockets() gives (which stay the caller's); when they
  // were handed to a peer of this user, the connection to it (closed once
  // the taker has gone), else null.
  std::unique_ptr<platform::LocalConnection> serveOne(int timeoutMs,
                                                      const std::function<std::vector<int>()>& sockets);
  const std::string& path() const { return listener_->path(); }
  // inPlace: false once the endpoint's file is gone from the runtime folder
  // (a cleaned folder): a new endpoint is then to be opened.
  bool inPlace() const { return listener_->stillAtPath(); }

 private:
  explicit EngineSocketsEndpoint(std::unique_ptr<platform::LocalListener> l) : listener_(std::move(l)) {}
  std::unique_ptr<platform::LocalListener> listener_;
};

}  // namespace common

#endif  // COMMON_ENGINESOCKETS_H
