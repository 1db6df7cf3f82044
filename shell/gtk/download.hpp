// Downloads on WebKitGTK: the web context reports each download; the handlers of the web view it
// came from (its window's record) choose the destination.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_shell.hpp"

namespace zel::gtk {

// Connects the context's "download-started" signal.
void connect_downloads(WebKitWebContext* context, GtkShell* shell);

}  // namespace zel::gtk
