#pragma once

#include "shell/gtk/window.hpp"

namespace zel::gtk {

// The web view's context menu goes through the core's plan before it is shown.
void connect_context_menu(WebKitWebView* view, Window* rec);

}  // namespace zel::gtk
