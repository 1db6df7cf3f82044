// The floor the client is measured against: a bare GTK window with one WebKit view that loads one
// address, with the engine settings and data folders the client uses (cookies on disk in the
// application's data folder, caches in its cache folder, spell checking in English, calls allowed,
// page content sandboxed where the machine allows it)
// and nothing else: no boot page, no probe, no bridge, no tray, no menus. Prints "loaded" when the
// main frame has finished.
//   bare_webview [--hidden] [--echo] <url> [<data folder> <cache folder>]
// --hidden: the window is realized but never shown (the idle cost of a window nobody sees).
// --echo: a message handler "benchEcho" in the page's world answers each message with its own
// text at once (the round trip of the engine's message path, with nothing decoded or dispatched).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "base/startup_trace.hpp"
#include "platform/glib_handles.hpp"
#include "platform/web_sandbox.hpp"
#include "shell/gtk/trace_marks.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/web_memory.hpp"

namespace {

using zel::platform::adopt;
using zel::platform::Owned;
using zel::platform::OwnedText;

WebKitWebContext* new_context(int argc, char** argv) {
  const unsigned limit = zel::web_memory_limit_mib(zel::physical_memory_bytes(), std::nullopt);
  WebKitWebContext* context = argc < 4 ? zel::gtk::new_default_web_context(limit)
                                       : zel::gtk::new_persistent_web_context(argv[2], argv[3], limit);
  // Page content in the engine's sandbox where the machine allows it, as in the client.
  if (!zel::platform::sandbox_refusal(zel::platform::probe_sandbox_facts())) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  }
  return context;
}

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  OwnedText text = adopt(jsc_value_to_string(value));
  Owned<JSCValue> answer = adopt(jsc_value_new_string(jsc_value_get_context(value), text.get()));
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  // This program's own options are taken out wherever they are; what remains keeps the old places.
  bool hidden = false;
  bool echo_messages = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hidden") == 0) {
      hidden = true;
    } else if (std::strcmp(argv[i], "--echo") == 0) {
      echo_messages = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_webview [--hidden] [--echo] <url> [<data folder> <cache folder>]\n");
    return 2;
  }
  zel::base::trace_mark("main");
  gtk_init(&argc, &argv);
  Owned<WebKitWebContext> context = adopt(new_context(argc, argv));
  const char* const languages[] = {"en_US", nullptr};
  webkit_web_context_set_spell_checking_enabled(context.get(), TRUE);
  webkit_web_context_set_spell_checking_languages(context.get(), languages);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (echo_messages) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, "script-message-with-reply-received::benchEcho", G_CALLBACK(echo), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "benchEcho", nullptr);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       std::printf("loaded\n");
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  zel::gtk::trace_window(window);
  zel::gtk::trace_page(view);
  webkit_web_view_load_uri(view, argv[1]);
  if (hidden) {
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(window);
  } else {
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
