/*
 * Asks the session bus, in blocking calls, whether org.a11y.Bus is running or can be started, and
 * turns the toolkit's accessibility bridge off through the environment when neither holds. A
 * failed question counts as a no.
 */
#include "platform/accessibility.hpp"
#include "platform/glib_handles.hpp"

namespace zel::platform {

namespace {

constexpr const char* kAccessibilityBusName = "org.a11y.Bus";

// Null stands for every failure, a reply of another type included. Each call waits at most 2000
// ms.
Owned<GVariant> ask_bus_daemon(GDBusConnection* session, const char* method, GVariant* args,
                               const char* reply_type) {
  return adopt(g_dbus_connection_call_sync(session, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                           G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
}

bool name_has_owner(GDBusConnection* session, const char* name) {
  Owned<GVariant> reply = ask_bus_daemon(session, "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

bool name_activatable(GDBusConnection* session, const char* name) {
  Owned<GVariant> reply = ask_bus_daemon(session, "ListActivatableNames", nullptr, "(as)");
  if (!reply) return false;
  Owned<GVariant> list = adopt(g_variant_get_child_value(reply.get(), 0));
  GVariantIter names;
  g_variant_iter_init(&names, list.get());
  bool found = false;
  // "&s" lends text owned by `list`, so nothing is freed here.
  const gchar* each = nullptr;
  while (!found && g_variant_iter_next(&names, "&s", &each)) found = g_strcmp0(each, name) == 0;
  return found;
}

}  // namespace

// Ownership is asked first, so a running service costs one call; two unanswered calls can block
// for about 4 seconds.
bool accessibility_bus_offered(GDBusConnection* session) {
  return session != nullptr &&
         (name_has_owner(session, kAccessibilityBusName) || name_activatable(session, kAccessibilityBusName));
}

void keep_accessibility_bridge_only_with_a_bus(GDBusConnection* session) {
  // Being set is enough, even to empty text.
  if (g_getenv("NO_AT_BRIDGE") != nullptr || g_getenv("AT_SPI_BUS_ADDRESS") != nullptr) return;
  if (!accessibility_bus_offered(session)) g_setenv("NO_AT_BRIDGE", "1", TRUE);
}

}  // namespace zel::platform
