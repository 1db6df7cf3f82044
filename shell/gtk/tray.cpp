// The tray icon on Linux: a StatusNotifierItem through libayatana-appindicator3. The indicator
// takes icons by name from a folder, so the embedded PNG is written to a folder of this user's own
// (the runtime folder) first. The menu opens on any click; there is no tooltip API, so the title
// carries the tooltip text.
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/app_dirs.hpp"
#include "platform/glib_handles.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/png.hpp"
#include "shell/gtk/workarounds.hpp"

namespace zel::gtk {

struct GtkShell::TrayState {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string item_path;    // where the indicator exports its StatusNotifierItem
  bool registered = false;  // a StatusNotifierWatcher has taken the item
  int attempts = 0;
};

namespace {

constexpr int kIconSize = 32;

struct ItemData {
  GtkShell* shell;
  std::shared_ptr<MenuHandler> handler;
  std::string id;
};

Result<void> check_icon(std::span<const unsigned char> png) {
  Result<platform::Owned<GdkPixbuf>> decoded = decode_png(png);
  if (!decoded) return fail("tray icon: " + decoded.error());
  GdkPixbuf* pixbuf = decoded.value().get();
  const bool right_shape = gdk_pixbuf_get_width(pixbuf) == kIconSize &&
                           gdk_pixbuf_get_height(pixbuf) == kIconSize && gdk_pixbuf_get_has_alpha(pixbuf);
  if (!right_shape) return fail("tray icon: not a 32 x 32 image with alpha");
  return {};
}

// A folder only this user can use: created 0700 when missing, refused when it is a link or
// someone else's.
Result<std::string> private_folder() {
  std::string folder = platform::app_runtime_dir().string();
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return fail("tray icon: cannot create " + folder);
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 022) != 0) {
    return fail("tray icon: " + folder + " is not a private folder");
  }
  return folder;
}

// libayatana-appindicator 0.5.92 watches for the StatusNotifierWatcher before its own bus
// connection is ready: when the watcher's name is reported first, the library never builds its
// watcher proxy and never registers, and it gives up for good when its one registration call fails.
// Until the item is known to be registered, it is registered here under the path the library
// exports it at (its fixed prefix and the id, every character but letters and digits as '_'),
// every 2 s, 5 times at most. A watcher that appears later is the library's own business again.
constexpr guint kRegisterEveryS = 2;
constexpr int kRegisterAttempts = 5;

std::string indicator_item_path(const std::string& id) {
  std::string path = "/org/ayatana/NotificationItem/";
  for (char c : id) path += g_ascii_isalnum(c) ? c : '_';
  return path;
}

gboolean register_item_again(gpointer data) {
  auto* state = static_cast<GtkShell::TrayState*>(data);
  if (state->registered || ++state->attempts > kRegisterAttempts) return G_SOURCE_REMOVE;
  platform::Owned<GDBusConnection> bus =
      platform::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return G_SOURCE_REMOVE;
  g_dbus_connection_call(
      bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
      "RegisterStatusNotifierItem", g_variant_new("(s)", state->item_path.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer user_data) {
        const platform::Owned<GVariant> reply =
            platform::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (reply) static_cast<GtkShell::TrayState*>(user_data)->registered = true;
      },
      state);
  return G_SOURCE_CONTINUE;
}

}  // namespace

Result<void> GtkShell::create_tray(TrayOptions options) {
  if (tray_) {
    return fail("the tray icon exists");
  }
  if (auto icon = check_icon(options.icon_png); !icon) {
    return icon;
  }
  Result<std::string> folder = private_folder();
  if (!folder) {
    return fail(folder.error());
  }
  const std::string icon_name = options.id + "-tray";
  const std::string icon_path = folder.value() + "/" + icon_name + ".png";
  platform::GErrorHolder error;
  // Written whole to a temporary file and renamed: an indicator host never reads half an icon.
  if (!g_file_set_contents(icon_path.c_str(), reinterpret_cast<const gchar*>(options.icon_png.data()),
                           static_cast<gssize>(options.icon_png.size()), error.out())) {
    return fail("tray icon: " + error.text(icon_path.c_str()));
  }

  auto handler = std::make_shared<MenuHandler>(std::move(options.on_menu));
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : options.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* d = static_cast<ItemData*>(data);
          if (*d->handler) (*d->handler)(d->shell->app(), d->id);
        }),
        new ItemData{this, handler, item.id},
        [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, G_CONNECT_DEFAULT);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);

  AppIndicator* indicator = new_app_indicator(options.id.c_str(), icon_name.c_str(), folder.value().c_str());
  if (indicator == nullptr) {
    gtk_widget_destroy(menu);
    return fail("the tray icon could not be built");
  }
  app_indicator_set_title(indicator, options.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_ = std::make_shared<TrayState>(TrayState{indicator, menu, indicator_item_path(options.id)});
  // The tray state lives until the process ends, so the handlers below may hold it.
  g_signal_connect(indicator, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     if (connected != FALSE) static_cast<TrayState*>(data)->registered = true;
                   }),
                   tray_.get());
  g_timeout_add_seconds(kRegisterEveryS, register_item_again, tray_.get());
  return {};
}

}  // namespace zel::gtk
