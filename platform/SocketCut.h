// SocketCut.h - ending the waits of a connection that another library owns.
//
// A library that does its own network reads (the LDAP client, for one) may
// wait in them without a limit. cutSocketReading, called from another
// thread, ends the reading direction of the connection: a read waiting on it
// returns at once with end of stream, and so does every later one, so the
// library sees its connection gone. Writes are left alone (what the owner
// still sends goes out, and no write fails or raises a signal because of the
// cut). The descriptor stays open; its owner closes it as usual.
//
//   platform::cutSocketReading(fd);   // the owner's blocked read now returns
#ifndef PLATFORM_SOCKETCUT_H
#define PLATFORM_SOCKETCUT_H

namespace platform {

// cutSocketReading shuts the reading direction of a connected socket down;
// false when the descriptor is not a connected socket.
bool cutSocketReading(int fd);

}  // namespace platform

#endif  // PLATFORM_SOCKETCUT_H
