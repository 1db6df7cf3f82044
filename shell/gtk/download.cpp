#include "shell/gtk/download.hpp"

#include <libsoup/soup.h>

#include <string>

#include "platform/glib_handles.hpp"
#include "shell/download_witness.hpp"
#include "shell/gtk/window.hpp"

namespace zel::gtk {

namespace {

constexpr const char* kDownloadKey = "zel-download";
constexpr const char* kDownloadWitnessKey = "zel-download-witness";

struct ViewHandlers {
  std::function<bool(DownloadRequest&)> on_download;
  std::function<void(const DownloadFinished&)> on_finished;
};

// One per download, owned by the download object and freed with it.
struct Tracking {
  ViewHandlers handlers;
  std::string url;
  std::string destination;
  bool decided = false;  // the handler chose a destination: it hears how the download ended
  bool failed = false;
};

// The view's witness, made with its first fact and gone with the view.
DownloadWitness& download_witness_of(WebKitWebView* view) {
  auto* witness = static_cast<DownloadWitness*>(g_object_get_data(G_OBJECT(view), kDownloadWitnessKey));
  if (witness == nullptr) {
    witness = new DownloadWitness;
    g_object_set_data_full(G_OBJECT(view), kDownloadWitnessKey, witness,
                           [](gpointer p) { delete static_cast<DownloadWitness*>(p); });
  }
  return *witness;
}

std::string download_header(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = request != nullptr ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* value = headers != nullptr ? soup_message_headers_get_one(headers, name) : nullptr;
  return value != nullptr ? value : "";
}

// Every "decide-policy" of every web view, before any handler sees it: the window's own handler
// answers and so ends the emission, and a handler connected after it would never run.
gboolean download_observe_decision(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  if (count < 3) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
  auto* decision = static_cast<WebKitPolicyDecision*>(g_value_get_object(&params[1]));
  const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
  const auto now = DownloadWitness::Clock::now();
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr) {
      download_witness_of(view).navigation(uri, webkit_navigation_action_is_user_gesture(action) != FALSE,
                                           now);
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    WebKitURIRequest* request =
        webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr)
      download_witness_of(view).response(uri, download_header(request, "Sec-Fetch-Site"), now);
  }
  // A new-window decision never loads in this view: its window.open or link is refused there.
  return TRUE;  // stay connected
}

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
  // The handler found the name free (lstat) just now. Without overwrite the engine creates the file
  // exclusively (open with O_CREAT|O_EXCL, which never follows a link at that name): an entry that
  // appeared since, a link included, fails the download instead of being written through.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination.get());
  return TRUE;
}

// Only notes the failure: the engine emits "finished" after "failed" too, and the single report is
// made there.
void download_failed(WebKitDownload*, GError*, gpointer data) { static_cast<Tracking*>(data)->failed = true; }

void download_finished(WebKitDownload*, gpointer data) {
  auto* t = static_cast<Tracking*>(data);
  if (t->decided && t->handlers.on_finished) {
    t->handlers.on_finished({t->url, t->destination, !t->failed});
  }
}

// Where the choice is made whether a download may start: here, when the engine reports it and
// before it has a destination, so that nothing is ever saved of a refused one. The facts are what
// the view's witness saw of the address (shell/download_witness.hpp) and what the download's own
// request says: a navigation's file answer carries the engine's Sec-Fetch headers, a link
// download's none. The window's handler judges them (window/download.hpp).
void download_started(WebKitWebContext*, WebKitDownload* download, gpointer shell) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const Window* rec = view != nullptr ? static_cast<GtkShell*>(shell)->find_by_view(view) : nullptr;
  if (rec == nullptr || !rec->handlers().on_download) {
    // No window of the client's asked for it: the engine would pick a place and a name of its own.
    webkit_download_cancel(download);
    return;
  }
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  const char* shown = webkit_web_view_get_uri(view);
  DownloadStart start = download_witness_of(view).started(
      uri != nullptr ? uri : "", shown != nullptr ? shown : "", DownloadWitness::Clock::now());
  if (!download_header(request, "Sec-Fetch-Mode").empty()) {
    start.from_response = true;
    start.fetch_site = download_header(request, "Sec-Fetch-Site");
  }
  if (rec->handlers().on_download_start && !rec->handlers().on_download_start(start)) {
    webkit_download_cancel(download);
    return;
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
  // Once per process: the hook sees every web view's decisions, whichever windows there are.
  static const bool hooked = [] {
    gpointer view_class = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                               download_observe_decision, nullptr, nullptr);
    g_type_class_unref(view_class);
    return true;
  }();
  (void)hooked;
}

void note_user_download(WebKitWebView* view, std::string_view url) {
  download_witness_of(view).user_pick(url, DownloadWitness::Clock::now());
}

}  // namespace zel::gtk
