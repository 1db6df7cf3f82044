// Downloads on WebKitGTK: the web context reports each download; the handlers of the web view it
// came from (its window's record) decide whether it may start and choose the destination.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/gtk/gtk_shell.hpp"

namespace zel::gtk {

// Connects the context's "download-started" signal, and watches every web view's decisions for
// what they tell of later downloads (shell/download_witness.hpp).
void connect_downloads(WebKitWebContext* context, GtkShell* shell);

// The user picked a save entry of the view's context menu for `url` (a user action).
void note_user_download(WebKitWebView* view, std::string_view url);

}  // namespace zel::gtk
