// Start-up and reveal marks the benchmarks read (base/startup_trace.hpp), set from GTK's and the
// engine's signals; shared with the benchmarks' floor so that both mark the same moments.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zel::gtk {

// "window-mapped" each time the window is mapped (a first show or a reveal from hidden), then
// "window-painted" after the next frame it draws.
void trace_window(GtkWidget* window);
// "committed <scheme>" when a main-frame load commits, "painted <scheme>" after the window's next
// frame, "finished <scheme>" when the load ends.
void trace_page(WebKitWebView* view);

}  // namespace zel::gtk
