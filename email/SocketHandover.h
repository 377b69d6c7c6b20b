// SocketHandover.h - the engine's side of the hand-over of the POP3 proxy's
// listening sockets (common/EngineSockets.h): a watchdog started while this
// engine serves asks for them, holds copies from then on and starts the
// next engine with them, so that the port is never free when this one ends.
//
//   auto h = std::make_shared<SocketHandover>(platform::executableDirectory(), [&] { return sockets(); });
//   h->start();   // runs for the life of the process
#ifndef EMAIL_SOCKETHANDOVER_H
#define EMAIL_SOCKETHANDOVER_H

#include <functional>
#include <memory>
#include <string>

#include "email/rt/ServiceThread.h"

namespace platform {
class TcpListener;
}

namespace email {

class SocketHandover : public rt::ServiceThread {
 public:
  // Sockets gives the sockets to hand over (null: the engine has none,
  // and says so to whoever asks); they stay open until the next request.
  using Sockets = std::function<std::shared_ptr<const platform::TcpListener>()>;
  // installationDir names the endpoint.
  SocketHandover(std::string installationDir, Sockets sockets);

 protected:
  void run() override;

 private:
  std::string dir_;
  Sockets sockets_;
  std::shared_ptr<const platform::TcpListener> handed_;
};

}  // namespace email

#endif  // EMAIL_SOCKETHANDOVER_H
