/*
 * Shuts down the socket's read side; false for a negative descriptor or a failed shutdown.
 */
#include "platform/SocketCut.h"

#include <sys/socket.h>

namespace platform {

bool cutSocketReading(int fd) { return fd >= 0 && ::shutdown(fd, SHUT_RD) == 0; }

}  // namespace platform
