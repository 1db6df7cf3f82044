// The tray icon on Linux: a StatusNotifierItem through libayatana-appindicator3. The indicator
// takes icons by name from a folder, so the embedded PNG is written to a folder of this user's own
// (the runtime folder) first. The menu opens on any click; there is no tooltip API, so the title
// carries the tooltip text.
//
// The badge's count is drawn onto the icon: hosts know an icon by its name, so every count is an
// icon of its own name ("<id>-tray-<count>"), written before the item names it. Each is in the folder
// itself at 32 px, which hosts that read the folder flat scale, and in a hicolor tree inside it at
// the sizes panels ask for, which hosts that read it as an icon theme pick from.
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "platform/app_dirs.hpp"
#include "platform/glib_handles.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/png.hpp"
#include "shell/gtk/workarounds.hpp"

namespace zel::platform {

template <>
struct HandleTraits<cairo_surface_t>
    : CountedHandle<cairo_surface_t, cairo_surface_destroy, cairo_surface_reference> {};
template <>
struct HandleTraits<cairo_t> : CountedHandle<cairo_t, cairo_destroy, cairo_reference> {};
template <>
struct HandleTraits<PangoFontDescription> : SoleHandle<PangoFontDescription, pango_font_description_free> {};
template <>
struct HandleTraits<GDir> : SoleHandle<GDir, g_dir_close> {};

}  // namespace zel::platform

namespace zel::gtk {

struct GtkShell::TrayState {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string item_path;    // where the indicator exports its StatusNotifierItem
  bool registered = false;  // a StatusNotifierWatcher has the item
  int attempts = 0;
  std::string folder;      // the indicator's icon theme path
  std::string plain_name;  // the icon without a count
  std::string tooltip;
  platform::Owned<GdkPixbuf> icon;  // the plain icon, 32 x 32
  std::uint32_t count = 0;          // drawn on the icon; 0: none
};

namespace {

constexpr int kIconSize = 32;
// What panels ask for: 16 (small panels), 22 and 24 (the usual ones), 32, and 48 (24 at twice the
// scale).
constexpr int kThemeSizes[] = {16, 22, 24, 32, 48};

struct ItemData {
  GtkShell* shell;
  std::shared_ptr<MenuHandler> handler;
  std::string id;
};

// The decoded icon, when it is what a tray host expects.
Result<platform::Owned<GdkPixbuf>> checked_icon(std::span<const unsigned char> png) {
  Result<platform::Owned<GdkPixbuf>> decoded = decode_png(png);
  if (!decoded) return fail("tray icon: " + decoded.error());
  GdkPixbuf* pixbuf = decoded.value().get();
  const bool right_shape = gdk_pixbuf_get_width(pixbuf) == kIconSize &&
                           gdk_pixbuf_get_height(pixbuf) == kIconSize && gdk_pixbuf_get_has_alpha(pixbuf);
  if (!right_shape) return fail("tray icon: not a 32 x 32 image with alpha");
  return decoded;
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

std::string theme_file(const std::string& folder, int size, const std::string& name) {
  const std::string px = std::to_string(size);
  return folder + "/hicolor/" + px + "x" + px + "/apps/" + name + ".png";
}

// Written whole to a temporary file and renamed: an indicator host never reads half an icon.
Result<void> write_file(const std::string& path, std::string_view bytes) {
  const std::string dir = platform::take_text(g_path_get_dirname(path.c_str()));
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("tray icon: cannot create " + dir);
  platform::GErrorHolder error;
  if (!g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), error.out())) {
    return fail("tray icon: " + error.text(path.c_str()));
  }
  return {};
}

// The count on a filled red disc, a pill for more digits, in the top right corner: white on red
// reads on a dark panel and a light one alike, and a light rim keeps it apart from the icon.
void draw_count(cairo_t* cr, int size, const std::string& text) {
  const double rim = std::max(1.0, size / 24.0);
  const double height = std::round(size * 0.625);
  platform::Owned<PangoLayout> layout = platform::adopt(pango_cairo_create_layout(cr));
  platform::Owned<PangoFontDescription> font =
      platform::adopt(pango_font_description_from_string("Sans Bold"));
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  PangoRectangle ink{};
  // As large as fits: the digits fill most of the disc's height, and three of them the icon's width.
  for (double px = height * 0.8;; px -= 0.5) {
    pango_font_description_set_absolute_size(font.get(), px * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_get_pixel_extents(layout.get(), &ink, nullptr);
    if (ink.width + height * 0.35 + 2 * rim <= size || px <= 4) break;
  }
  const double width = std::clamp(ink.width + height * 0.35, height, size - 2 * rim);
  const double x = size - rim - width;
  const double y = rim;
  const double r = height / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - r, y + r, r, -std::numbers::pi / 2, std::numbers::pi / 2);
  cairo_arc(cr, x + r, y + r, r, std::numbers::pi / 2, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.85, 0.13, 0.15);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, rim);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
  cairo_stroke(cr);
  cairo_move_to(cr, x + (width - ink.width) / 2.0 - ink.x, y + (height - ink.height) / 2.0 - ink.y);
  pango_cairo_show_layout(cr, layout.get());
}

// The icon at `size` px, with the count when there is one, as PNG data.
Result<std::string> render_icon(GdkPixbuf* plain, int size, std::uint32_t count) {
  platform::Owned<cairo_surface_t> surface =
      platform::adopt(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  platform::Owned<cairo_t> cr = platform::adopt(cairo_create(surface.get()));
  platform::Owned<GdkPixbuf> scaled =
      platform::adopt(gdk_pixbuf_scale_simple(plain, size, size, GDK_INTERP_HYPER));
  if (!scaled) return fail("tray icon: cannot scale the icon");
  gdk_cairo_set_source_pixbuf(cr.get(), scaled.get(), 0, 0);
  cairo_paint(cr.get());
  if (count > 0) draw_count(cr.get(), size, std::to_string(count));
  cairo_surface_flush(surface.get());
  std::string png;
  const cairo_status_t written = cairo_surface_write_to_png_stream(
      surface.get(),
      +[](void* out, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  if (written != CAIRO_STATUS_SUCCESS)
    return fail(std::string("tray icon: ") + cairo_status_to_string(written));
  return png;
}

// Every size of one icon; the 32 px one in the folder itself only with a count (the plain one is
// the embedded file, written as it is).
Result<void> write_icon(const GtkShell::TrayState& state, const std::string& name, std::uint32_t count) {
  for (int size : kThemeSizes) {
    Result<std::string> png = render_icon(state.icon.get(), size, count);
    if (!png) return fail(png.error());
    if (auto written = write_file(theme_file(state.folder, size, name), png.value()); !written)
      return written;
    if (size == kIconSize && count > 0) {
      if (auto flat = write_file(state.folder + "/" + name + ".png", png.value()); !flat) return flat;
    }
  }
  return {};
}

void remove_icon(const std::string& folder, const std::string& name) {
  (void)g_remove((folder + "/" + name + ".png").c_str());
  for (int size : kThemeSizes) (void)g_remove(theme_file(folder, size, name).c_str());
}

// Counts a run that ended without a goodbye left behind.
void remove_count_icons(const std::string& folder, const std::string& plain_name) {
  const std::string prefix = plain_name + "-";
  std::vector<std::string> folders{folder};
  for (int size : kThemeSizes) {
    const std::string file = theme_file(folder, size, plain_name);
    folders.push_back(file.substr(0, file.rfind('/')));
  }
  for (const std::string& dir : folders) {
    platform::Owned<GDir> listing = platform::adopt(g_dir_open(dir.c_str(), 0, nullptr));
    if (!listing) continue;
    while (const gchar* entry = g_dir_read_name(listing.get())) {
      if (g_str_has_prefix(entry, prefix.c_str()) && g_str_has_suffix(entry, ".png")) {
        (void)g_remove((dir + "/" + entry).c_str());
      }
    }
  }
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
  Result<platform::Owned<GdkPixbuf>> icon = checked_icon(options.icon_png);
  if (!icon) {
    return fail(icon.error());
  }
  Result<std::string> folder = private_folder();
  if (!folder) {
    return fail(folder.error());
  }
  auto state = std::make_shared<TrayState>();
  state->folder = folder.value();
  state->plain_name = options.id + "-tray";
  state->tooltip = options.tooltip;
  state->icon = std::move(icon).value();
  remove_count_icons(state->folder, state->plain_name);
  const std::string_view embedded(reinterpret_cast<const char*>(options.icon_png.data()),
                                  options.icon_png.size());
  if (auto written = write_file(state->folder + "/" + state->plain_name + ".png", embedded); !written) {
    return written;
  }
  if (auto written = write_icon(*state, state->plain_name, 0); !written) return written;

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

  AppIndicator* indicator =
      new_app_indicator(options.id.c_str(), state->plain_name.c_str(), state->folder.c_str());
  if (indicator == nullptr) {
    gtk_widget_destroy(menu);
    return fail("the tray icon could not be built");
  }
  app_indicator_set_title(indicator, options.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  state->indicator = indicator;
  state->menu = menu;
  state->item_path = indicator_item_path(options.id);
  tray_ = std::move(state);
  // The tray state lives until the process ends, so the handlers below may hold it.
  g_signal_connect(indicator, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     static_cast<TrayState*>(data)->registered = connected != FALSE;
                   }),
                   tray_.get());
  g_timeout_add_seconds(kRegisterEveryS, register_item_again, tray_.get());
  return {};
}

bool GtkShell::tray_shown() const { return tray_ && tray_->registered; }

// An icon that cannot be written leaves the tray showing what it showed: the launcher badge still
// has the count.
void GtkShell::show_count_on_tray(std::optional<std::uint32_t> count) {
  if (!tray_) return;
  TrayState& state = *tray_;
  const std::uint32_t shown = count.value_or(0);
  if (shown == state.count) return;
  const std::string name = shown > 0 ? state.plain_name + "-" + std::to_string(shown) : state.plain_name;
  if (shown > 0 && !write_icon(state, name, shown)) return;
  const std::string description =
      shown > 0 ? state.tooltip + " (" + std::to_string(shown) + ")" : state.tooltip;
  app_indicator_set_icon_full(state.indicator, name.c_str(), description.c_str());
  if (state.count > 0) remove_icon(state.folder, state.plain_name + "-" + std::to_string(state.count));
  state.count = shown;
}

}  // namespace zel::gtk
