/*
 * Empties an X11 window's two title properties: it interns the _NET_WM_NAME and UTF8_STRING atoms
 * with blocking round trips, replaces each name with a zero-length value, and flushes so the
 * change reaches the server at once.
 */
#include "platform/x11/WindowName.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace platform::x11 {

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  // A failed request gives XCB_ATOM_NONE, which clearWindowName treats as failure.
  if (!r) return XCB_ATOM_NONE;
  const xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

}  // namespace

bool clearWindowName(xcb_connection_t* connection, std::uint32_t window) {
  if (!connection) return false;
  const xcb_atom_t netName = atom(connection, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
  if (netName == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return false;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8, 0, nullptr);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(connection);
  return true;
}

}  // namespace platform::x11
