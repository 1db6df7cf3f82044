// The application's icon on its windows (the window manager's title bar, task list and switcher).
#pragma once

#include <gtk/gtk.h>

namespace zel::gtk {

// Sets the embedded icon, in the theme's sizes, as the default of every window made afterwards.
void set_default_window_icon();

}  // namespace zel::gtk
