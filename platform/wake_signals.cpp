#include "platform/wake_signals.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/glib_handles.hpp"

namespace zel::platform {

namespace {

struct WakeWatch {
  WakeHandler on_wake;
  Owned<GDBusConnection> system_bus;
  bool network_available = true;
};

// PrepareForSleep(true) comes before the suspend, (false) after the machine woke.
void prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean starting = TRUE;
  g_variant_get(parameters, "(b)", &starting);
  if (starting == FALSE) static_cast<WakeWatch*>(data)->on_wake("resume");
}

void network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* watch = static_cast<WakeWatch*>(data);
  const bool was = std::exchange(watch->network_available, available != FALSE);
  if (!was && available != FALSE) watch->on_wake("network");
}

}  // namespace

void watch_wake_signals(WakeHandler on_wake) {
  // Kept for the life of the process, as the subscriptions that point at it.
  auto* watch = new WakeWatch{std::move(on_wake), nullptr, true};
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  watch->network_available = g_network_monitor_get_network_available(monitor) != FALSE;
  g_signal_connect(monitor, "network-changed", G_CALLBACK(network_changed), watch);
  // Asked without waiting: a machine without a system bus answers with an error, which only means
  // there is no resume to hear of.
  g_bus_get(
      G_BUS_TYPE_SYSTEM, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<WakeWatch*>(data);
        w->system_bus = adopt(g_bus_get_finish(result, nullptr));
        if (!w->system_bus) return;
        g_dbus_connection_signal_subscribe(w->system_bus.get(), "org.freedesktop.login1",
                                           "org.freedesktop.login1.Manager", "PrepareForSleep",
                                           "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           prepare_for_sleep, w, nullptr);
      },
      watch);
}

}  // namespace zel::platform
