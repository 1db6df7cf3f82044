// A connection of a test's own to the session bus the test runs on (a private one), for a stand-in
// service or client on another thread.
#pragma once

#include <gio/gio.h>

#include "platform/glib_handles.hpp"

namespace zel::test {

inline platform::Owned<GDBusConnection> connect_to_session_bus() {
  return platform::adopt(g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

}  // namespace zel::test
