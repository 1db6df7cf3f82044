#include "shell/gtk/download.hpp"

#include <string>

#include "platform/glib_handles.hpp"
#include "shell/gtk/window.hpp"

namespace zel::gtk {

namespace {

constexpr const char* kDownloadKey = "zel-download";

struct ViewHandlers {
  std::function<bool(DownloadRequest&)> on_download;
  std::function<void(const DownloadFinished&)> on_finished;
};

struct Tracking {
  ViewHandlers handlers;
  std::string url;
  std::string destination;
  bool decided = false;  // the handler chose a destination: it hears how the download ended
  bool failed = false;
};

gboolean decide_destination(WebKitDownload* download, gchar* /*suggested*/, gpointer data) {
  auto* t = static_cast<Tracking*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  DownloadRequest asked{uri != nullptr ? uri : "", ""};
  t->url = asked.url;
  if (!t->handlers.on_download(asked)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  t->decided = true;
  t->destination = asked.destination;
  // This API version takes the destination as a file URI.
  const platform::OwnedText destination =
      platform::adopt(g_path_is_absolute(asked.destination.c_str())
                          ? g_filename_to_uri(asked.destination.c_str(), nullptr, nullptr)
                          : nullptr);
  if (!destination) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // A file that appeared since the handler looked is never replaced: the download fails instead.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination.get());
  return TRUE;
}

void download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<Tracking*>(data)->failed = true; }

void download_finished(WebKitDownload*, gpointer data) {
  auto* t = static_cast<Tracking*>(data);
  if (t->decided && t->handlers.on_finished) {
    t->handlers.on_finished({t->url, t->destination, !t->failed});
  }
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer shell) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const Window* rec = view != nullptr ? static_cast<GtkShell*>(shell)->find_by_view(view) : nullptr;
  if (rec == nullptr || !rec->handlers().on_download) {
    return;  // the engine's own choice
  }
  // A copy: the download may outlive its window.
  auto* t =
      new Tracking{{rec->handlers().on_download, rec->handlers().on_download_finished}, {}, {}, false, false};
  g_object_set_data_full(G_OBJECT(download), kDownloadKey, t,
                         [](gpointer p) { delete static_cast<Tracking*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), t);
  g_signal_connect(download, "failed", G_CALLBACK(download_failed), t);
  g_signal_connect(download, "finished", G_CALLBACK(download_finished), t);
}

}  // namespace

void connect_downloads(WebKitWebContext* context, GtkShell* shell) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), shell);
}

}  // namespace zel::gtk
