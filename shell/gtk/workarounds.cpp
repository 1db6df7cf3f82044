#include "shell/gtk/workarounds.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace zel::gtk {

void name_wayland_window_after_the_application(GtkWidget* window, gpointer identifier) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface != nullptr && GDK_IS_WAYLAND_WINDOW(surface)) {
    gdk_wayland_window_set_application_id(surface, static_cast<const char*>(identifier));
  }
}

void present_window(GtkWindow* window) {
  guint32 now = gtk_get_current_event_time();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (now == GDK_CURRENT_TIME && gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) now = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(window, now);
}

}  // namespace zel::gtk
