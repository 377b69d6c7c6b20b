// WindowName.h - the name an X11 window shows in its title bar.
//
//   platform::x11::clearWindowName(connection, window);  // the bar says nothing
//
// Qt's X11 layer never leaves a title empty: a window whose caption is
// empty gets the program's name. A window that must show no caption has
// its names emptied again once Qt has written them.
#ifndef PLATFORM_X11_WINDOWNAME_H
#define PLATFORM_X11_WINDOWNAME_H

#include <cstdint>

struct xcb_connection_t;

namespace platform::x11 {

// clearWindowName empties both names of window (_NET_WM_NAME, which window
// managers read first, and WM_NAME); false without a connection, or when
// the names' atoms cannot be had from the server.
bool clearWindowName(xcb_connection_t* connection, std::uint32_t window);

}  // namespace platform::x11

#endif  // PLATFORM_X11_WINDOWNAME_H
