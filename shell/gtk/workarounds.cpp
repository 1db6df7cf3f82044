/*
 * Adapts tray icons and window handling to the display at hand. The indicator subclass replaces
 * the library's fallback pair: one function builds a status icon from the indicator's icon, title
 * and menu, the other hides and drops it. The two window functions stand alone and act by the
 * backend of the window they are given.
 */
#include "shell/gtk/workarounds.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include <string>

#include "platform/glib_handles.hpp"

namespace zel::gtk {

namespace {

// GObject casts between instance and parent pointers, so the parent must stay the first member,
// here and in the class struct.
struct ZelIndicator {
  AppIndicator parent;
};
struct ZelIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(ZelIndicator, zel_indicator, APP_INDICATOR_TYPE)

void popup_menu(AppIndicator* indicator) {
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (menu != nullptr) gtk_menu_popup_at_pointer(menu, nullptr);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// GtkStatusIcon is deprecated, and still what XEmbed trays show.
GtkStatusIcon* fallback(AppIndicator* indicator) {
  const gchar* folder = app_indicator_get_icon_theme_path(indicator);
  const gchar* name = app_indicator_get_icon(indicator);
  // Without a folder or a name there is no path to build, so no icon is made.
  if (folder == nullptr || name == nullptr) return nullptr;
  // The file is looked up directly, not through an icon theme: folder "/tmp/x" and name "tray"
  // give "/tmp/x/tray.png".
  std::string file = std::string(folder) + "/" + name + ".png";
  GtkStatusIcon* icon = gtk_status_icon_new_from_file(file.c_str());
  const gchar* title = app_indicator_get_title(indicator);
  if (title != nullptr) {
    gtk_status_icon_set_title(icon, title);
    gtk_status_icon_set_tooltip_text(icon, title);
  }
  // Swapped, so the indicator arrives as the handler's first argument; the handler ignores what
  // the signals pass after it.
  g_signal_connect_swapped(icon, "activate", G_CALLBACK(popup_menu), indicator);
  g_signal_connect_swapped(icon, "popup-menu", G_CALLBACK(popup_menu), indicator);
  gtk_status_icon_set_visible(icon, TRUE);
  return icon;
}

// The indicator hands back the icon fallback() gave it, to be let go.
void unfallback(AppIndicator*, GtkStatusIcon* icon) {
  // Takes over the reference that fallback() returned, so the icon is released when this function
  // ends.
  const platform::Owned<GtkStatusIcon> owned = platform::adopt(icon);
  gtk_status_icon_set_visible(owned.get(), FALSE);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void zel_indicator_class_init(ZelIndicatorClass* klass) {
  AppIndicatorClass* indicator = APP_INDICATOR_CLASS(klass);
  indicator->fallback = fallback;
  indicator->unfallback = unfallback;
}

void zel_indicator_init(ZelIndicator*) {}

}  // namespace

AppIndicator* new_app_indicator(const char* id, const char* icon_name, const char* icon_theme_path) {
  // Built with g_object_new because the library's own constructors would make a plain
  // AppIndicator, without the overrides above.
  return APP_INDICATOR(g_object_new(zel_indicator_get_type(), "id", id, "category", "ApplicationStatus",
                                    "icon-name", icon_name, "icon-theme-path", icon_theme_path, nullptr));
}

void name_wayland_window_after_the_application(GtkWidget* window, gpointer identifier) {
  GdkWindow* surface = gtk_widget_get_window(window);
  // A window that is not realized has no surface yet. The identifier is read on each call, so its
  // string must outlive the signal connection.
  if (surface != nullptr && GDK_IS_WAYLAND_WINDOW(surface)) {
    gdk_wayland_window_set_application_id(surface, static_cast<const char*>(identifier));
  }
}

void present_window(GtkWindow* window) {
  guint32 now = gtk_get_current_event_time();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Only a missing event time is replaced. The type test must come before the server call, which
  // accepts X11 windows only; elsewhere GDK_CURRENT_TIME is passed on.
  if (now == GDK_CURRENT_TIME && gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) now = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(window, now);
}

}  // namespace zel::gtk
