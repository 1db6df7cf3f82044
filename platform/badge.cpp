/*
 * Turns an optional count into one D-Bus broadcast for an application URI, keeping no badge state
 * between calls.
 */
#include "platform/badge.hpp"
#include "platform/glib_handles.hpp"

#include <gio/gio.h>

namespace zel::platform {

namespace {

// Listeners match on the interface and the app URI only; the path just has to be ours.
constexpr const char* kLauncherEntryPath = "/com/zelora/app/LauncherEntry";

}  // namespace

std::string launcher_app_uri(std::string_view identifier) {
  return "application://" + std::string(identifier) + ".desktop";
}

GVariant* launcher_entry_update(const std::string& app_uri, std::optional<std::uint32_t> shown) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // Hiding still sends a count: no value gives 0 with count-visible false, while a shown 0 gives 0
  // with true.
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(shown.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(shown.has_value()));
  return g_variant_new("(sa{sv})", app_uri.c_str(), &props);
}

Result<void> set_launcher_badge(const std::string& app_uri, std::optional<std::uint32_t> shown) {
  GErrorHolder error;
  Owned<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return fail(error.text("no session bus"));
  // The null destination broadcasts to whoever listens, so success does not mean that a dock
  // showed the badge. The floating parameters are consumed by this call, so they need no unref.
  if (!g_dbus_connection_emit_signal(bus.get(), nullptr, kLauncherEntryPath, kLauncherEntryInterface,
                                     "Update", launcher_entry_update(app_uri, shown), error.out())) {
    return fail(error.text("the badge signal could not be sent"));
  }
  return {};
}

}  // namespace zel::platform
