// SocketHandover.h - the engine's side of the hand-over of the POP3 proxy's
// listening sockets (common/EngineSockets.h): a watchdog started while this
// engine serves asks for them, holds copies from then on and starts the
// next engine with them, so that the port is never free when this one ends.
//
// The connection of each taker is kept: watched() is true only while a
// taker still holds it (a watchdog killed or logged out closes it). The
// endpoint is made again when its file is gone from the runtime folder.
//
//   auto h = std::make_shared<SocketHandover>(platform::executableDirectory(), [&] { return sockets(); });
//   h->start();   // runs for the life of the process
//   if (h->watched()) ...
#ifndef EMAIL_SOCKETHANDOVER_H
#define EMAIL_SOCKETHANDOVER_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "email/rt/ServiceThread.h"

namespace platform {
class TcpListener;
class LocalConnection;
}  // namespace platform

namespace email {

class SocketHandover : public rt::ServiceThread {
 public:
  // Sockets gives the sockets to hand over (null: the engine has none,
  // and says so to whoever asks); they are held only while being sent.
  using Sockets = std::function<std::shared_ptr<const platform::TcpListener>()>;
  // installationDir names the endpoint.
  SocketHandover(std::string installationDir, Sockets sockets);
  ~SocketHandover() override;

  // watched: true while a taker of the sockets keeps its connection open.
  bool watched();

 protected:
  void run() override;

 private:
  std::string dir_;
  Sockets sockets_;
  std::shared_ptr<const platform::TcpListener> handed_;
  std::mutex takersMutex_;
  std::vector<std::unique_ptr<platform::LocalConnection>> takers_;
};

}  // namespace email

#endif  // EMAIL_SOCKETHANDOVER_H
