/*
 * Sets NO_AT_BRIDGE for this process when the session bus offers no accessibility bus. The bus
 * daemon is asked whether the name has an owner and, failing that, whether it can be started on
 * demand. Code that has already read the variable is unaffected, so this belongs before toolkit
 * start-up.
 */
#include "platform/accessibility.hpp"

namespace zel::platform {

namespace {

constexpr const char* kAccessibilityBusName = "org.a11y.Bus";

GVariant* ask_bus_daemon(GDBusConnection* session, const char* method, GVariant* args,
                         const char* reply_type) {
  // Blocks for up to 2000 ms. Error details are not collected; a null reply stands for any
  // failure, and both callers read it as "no".
  return g_dbus_connection_call_sync(session, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
}

bool name_has_owner(GDBusConnection* session, const char* name) {
  GVariant* reply = ask_bus_daemon(session, "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

bool name_activatable(GDBusConnection* session, const char* name) {
  GVariant* reply = ask_bus_daemon(session, "ListActivatableNames", nullptr, "(as)");
  if (reply == nullptr) return false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  bool found = false;
  // "&s" borrows the text from the reply, so it is not freed here and must not be used after the
  // unref.
  const gchar* each = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &each)) found = g_strcmp0(each, name) == 0;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

}  // namespace

bool accessibility_bus_offered(GDBusConnection* session) {
  return session != nullptr &&
         (name_has_owner(session, kAccessibilityBusName) || name_activatable(session, kAccessibilityBusName));
}

void keep_accessibility_bridge_only_with_a_bus(GDBusConnection* session) {
  // Either variable being set, even to an empty value, leaves the environment as it is and skips
  // the bus queries.
  if (g_getenv("NO_AT_BRIDGE") != nullptr || g_getenv("AT_SPI_BUS_ADDRESS") != nullptr) return;
  if (!accessibility_bus_offered(session)) g_setenv("NO_AT_BRIDGE", "1", TRUE);
}

}  // namespace zel::platform
