// Downloads on WebKitGTK: the web context reports each download; the handlers of the web view it
// came from choose the destination.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/shell.hpp"

namespace zel::gtk {

// Connects the context's "download-started" signal.
void connect_downloads(WebKitWebContext* context);

// Gives the view a copy of its window's download handlers; they live as long as the view.
void attach_download_handlers(WebKitWebView* view, const WebViewHandlers& handlers);

}  // namespace zel::gtk
