// Where GTK 3 or WebKitGTK 4.1 do not do what the client needs, the fix is a small named function
// here, each saying which version or behaviour it answers. Larger ones live beside their subject
// and are listed here so that they can be found:
// - shell/gtk/frames.cpp: WebKitGTK 4.1's decide-policy says nothing of the frame a navigation is
//   for; content rules and the load-failed error tell main frame and subframe apart.
// - shell/gtk/tray.cpp: libayatana-appindicator 0.5.92 can miss a status-notifier watcher that
//   appears while it starts, and then never registers; the item is registered by hand.
// - shell/gtk/bridge.cpp: the engine's JSON parser takes text (half a surrogate pair) that the
//   native side refuses; the relay sends the call's id beside the call.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace zel::gtk {

// GTK 3.24 gives a Wayland window the program's name as its app id and hands the application id
// only to GNOME's own protocol; other compositors match the desktop entry by the app id. A hidden
// window loses its toplevel, so this is connected to "map" and runs on every one.
void name_wayland_window_after_the_application(GtkWidget* window, gpointer identifier);

// Brings a window to the front on X11 without a user event at hand: GTK would pass
// GDK_CURRENT_TIME, which window managers with focus-stealing prevention refuse; the X server's
// time lets them grant it.
void present_window(GtkWindow* window);

// An application indicator (libayatana-appindicator 0.5.92) whose fallback, used while no
// status-notifier host is there, is a status icon of the client's own: the library's own fallback
// reads one entry past the end of GTK's icon theme search path (an out-of-bounds read that
// AddressSanitizer's allocator turns into a crash). Same icon, title and menu on either button.
AppIndicator* new_app_indicator(const char* id, const char* icon_name, const char* icon_theme_path);

}  // namespace zel::gtk
