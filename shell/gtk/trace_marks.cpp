/*
 * Turns window and page-load signals into trace marks. A map or a commit writes one mark at once
 * and arms a one-shot handler on the widget's frame clock, which writes the matching "painted"
 * mark. Tracing is checked only when the signals are connected, so it must be on by then.
 */
#include "shell/gtk/trace_marks.hpp"

#include <string>

#include "base/startup_trace.hpp"

namespace zel::gtk {

namespace {

// The mark after the next frame the widget's window draws (nothing is drawn on its account);
// nothing while it is not realized.
void mark_after_next_paint(GtkWidget* widget, std::string mark) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  if (clock == nullptr) return;
  g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* frames, gpointer data) {
        base::trace_mark(*static_cast<std::string*>(data));
        // `data` is a string allocated for this connection alone, so other pending marks on the
        // same clock stay connected. Disconnecting also releases the string, which is why the mark
        // is written first.
        g_signal_handlers_disconnect_by_data(frames, data);
      }),
      new std::string(std::move(mark)),
      [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, G_CONNECT_DEFAULT);
}

std::string scheme_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string text = uri != nullptr ? uri : "";
  return text.substr(0, text.find(':'));
}

}  // namespace

void trace_window(GtkWidget* window) {
  if (!base::tracing()) return;
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                     base::trace_mark("window-mapped");
                     mark_after_next_paint(widget, "window-painted");
                     // FALSE lets the event go on to the other handlers.
                     return FALSE;
                   }),
                   nullptr);
}

void trace_page(WebKitWebView* view) {
  if (!base::tracing()) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       const std::string scheme = scheme_of(v);
                       base::trace_mark("committed " + scheme);
                       mark_after_next_paint(GTK_WIDGET(v), "painted " + scheme);
                     } else if (event == WEBKIT_LOAD_FINISHED) {
                       base::trace_mark("finished " + scheme_of(v));
                     }
                   }),
                   nullptr);
}

}  // namespace zel::gtk
