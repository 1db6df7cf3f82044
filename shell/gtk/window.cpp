#include "shell/gtk/window.hpp"

#include <gdk/gdkwayland.h>
#include <libsoup/soup.h>

#include <utility>

#include "config/assets.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/content_rules.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/permissions.hpp"
#include "shell/gtk/trace_marks.hpp"
#include "shell/gtk/webkit_handles.hpp"
#include "shell/gtk/workarounds.hpp"
#include "zel/build_settings.hpp"

namespace zel::gtk {

using platform::adopt;
using platform::retain;

namespace {

// No answer from the server: every network failure of the load (refused, not resolved, TLS, timed
// out, the transport's). What is stopped on purpose (the user, a policy such as a download, an
// address no network stack serves) is not one.
LoadFailure load_failure(const GError* error) {
  if (error == nullptr) return LoadFailure::Other;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return LoadFailure::Other;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR) {
    return LoadFailure::Other;
  }
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code != WEBKIT_NETWORK_ERROR_FAILED &&
      error->code != WEBKIT_NETWORK_ERROR_TRANSPORT) {
    return LoadFailure::Other;  // cancelled, an unknown scheme, a missing file
  }
  return LoadFailure::Unreachable;
}

// What the engine tells of who started a load. WebKitGTK's navigation action has no source frame
// (WebKit keeps one inside), and its user-gesture flag and navigation type say nothing of the
// frame; the request's Referer, which the engine sets from the document that started the load, is
// what names it (shell/frame_tracker.hpp says how it is read).
LoadOrigin window_load_origin(WebKitNavigationAction* action) {
  LoadOrigin origin;
  SoupMessageHeaders* headers =
      webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
  const char* referrer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (referrer != nullptr) origin.referrer = referrer;
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      // Pages the window already showed: a frame of another origin reaches neither the page's
      // reload nor, beyond the joint history, its history.
      origin.history = true;
      break;
    default:
      break;
  }
  return origin;
}

}  // namespace

// GTK and WebKit signal handlers; each gets the window it was connected with.
struct Window::Signals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    return static_cast<Window*>(data)->close_requested() ? FALSE : TRUE;  // FALSE: GTK destroys it
  }

  static void destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->shell_.forget_window(window);  // deletes it
  }

  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<Window*>(data)->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  static gboolean configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    RunEvent moved{RunEventKind::WindowMoved, window->label_, false};
    window->shell_.emit(moved);
    RunEvent resized{RunEventKind::WindowResized, window->label_, false};
    window->shell_.emit(resized);
    return FALSE;
  }

  static gboolean mapped(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Window*>(data)->shell_.set_up_spell_checking_soon();
    return FALSE;
  }

  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return response(window, decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      window->new_window(uri, gesture, action);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // While a main-frame redirect is decided, the view already shows its target.
    const bool redirect_to_shown = webkit_navigation_action_is_redirect(action) != FALSE &&
                                   g_strcmp0(webkit_web_view_get_uri(view), uri.c_str()) == 0;
    const NavigationRequest request{
        uri, window->frames_.requester(uri, window_load_origin(action), redirect_to_shown), gesture};
    LoadPlan plan = window->handlers_.on_navigation ? window->handlers_.on_navigation(request) : LoadPlan{};
    const FrameTracker::Ticket ticket = window->next_ticket_++;
    const FrameTracker::Action verdict =
        window->frames_.navigation(ticket, uri, redirect_to_shown, std::move(plan));
    if (verdict == FrameTracker::Action::Wait) {
      window->held_.emplace(ticket, retain(decision));
    } else {
      window->carry_out(decision, verdict);
    }
    return TRUE;
  }

  // A frame's document has answered: a load let through for a frame is now known to be one.
  static gboolean response(Window* window, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) != FALSE) return FALSE;
    // Every frame's document answers here before its scripts run, its address being the frame's
    // origin (what FrameTracker::requester needs to know).
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri == nullptr || !window->frames_.subframe_response(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open() comes here without a new-window policy decision; targeted links were already
  // answered above. Either way no second web view is ever created.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* window = static_cast<Window*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr)
      window->new_window(uri, webkit_navigation_action_is_user_gesture(action) != FALSE, action);
    return nullptr;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED) window->frames_.load_started();
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* committed = webkit_web_view_get_uri(view);
      window->frames_.page_committed(committed != nullptr ? committed : "");
      ++window->page_;
      window->shell_.set_up_spell_checking_soon();
    }
    if (event == WEBKIT_LOAD_FINISHED && !window->frames_.report_finished()) return;
    if (!window->handlers_.on_page_load) return;
    const char* uri = webkit_web_view_get_uri(view);
    const std::string shown = uri != nullptr ? uri : "";
    if (event == WEBKIT_LOAD_COMMITTED) window->handlers_.on_page_load(shown, LoadEvent::Committed);
    if (event == WEBKIT_LOAD_FINISHED) window->handlers_.on_page_load(shown, LoadEvent::Finished);
  }

  // The main frame's document is asked for: the first moment its address is known to be the main
  // frame's. The view's own address still names the page it leaves until the commit, by which time
  // that page's title has already been reset.
  static void resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                    WebKitURIRequest* request, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (resource != webkit_web_view_get_main_resource(view)) return;
    const char* uri = webkit_uri_request_get_uri(request);
    if (uri == nullptr) return;
    // A load let through for a frame that turns out to be the main frame's and may not be: stopped
    // before its response, so the page shown stays (its request may be out by now).
    if (window->frames_.main_resource_started(uri)) {
      webkit_web_view_stop_loading(view);
      return;
    }
    if (window->handlers_.on_page_load) window->handlers_.on_page_load(uri, LoadEvent::Started);
  }

  // The content rules stopped a main-frame load before it went out: the page stays as it was, with
  // no error page, and the load is the main frame's after all. Any other failure goes to the
  // window's handler, which may take over instead of the engine's error page.
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (stopped_by_content_rules(error)) {
      window->frames_.stopped_in_main_frame(uri != nullptr ? uri : "");
      return TRUE;
    }
    if (window->frames_.main_load_failed()) return TRUE;  // the tracker stopped it
    if (!window->handlers_.on_load_failed || uri == nullptr) return FALSE;
    return window->handlers_.on_load_failed(uri, load_failure(error)) ? TRUE : FALSE;
  }

  static gboolean load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                              GTlsCertificateFlags, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (!window->handlers_.on_load_failed || uri == nullptr) return FALSE;
    return window->handlers_.on_load_failed(uri, LoadFailure::Unreachable) ? TRUE : FALSE;
  }

  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (!window->handlers_.on_web_process_ended) return;
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        window->handlers_.on_web_process_ended(WebProcessEnd::Crashed);
        break;
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        window->handlers_.on_web_process_ended(WebProcessEnd::ExceededMemory);
        break;
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        window->handlers_.on_web_process_ended(WebProcessEnd::EndedByClient);
        break;
    }
  }

  static void responsiveness(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->handlers_.on_responsiveness) {
      window->handlers_.on_responsiveness(webkit_web_view_get_is_web_process_responsive(view) != FALSE);
    }
  }

  static gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
        !window->frames_.leave_without_asking()) {
      return FALSE;
    }
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }

  static void title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const char* title = webkit_web_view_get_title(view);
    if (window->handlers_.on_title_changed) window->handlers_.on_title_changed(title != nullptr ? title : "");
  }
};

Window::Window(GtkShell& shell, std::string label, WebViewHandlers handlers, PageBridge bridge)
    : shell_(shell),
      label_(std::move(label)),
      handlers_(std::move(handlers)),
      bridge_(std::move(bridge)),
      alive_(std::make_shared<Window*>(this)) {}

std::unique_ptr<Window> Window::create(GtkShell& shell, WindowOptions options, GtkApplication* application,
                                       WebKitWebContext* context) {
  const config::WindowEntry& e = options.entry;
  std::unique_ptr<Window> self(
      new Window(shell, e.label, std::move(options.handlers), std::move(options.bridge)));

  self->content_ = adopt(webkit_user_content_manager_new());
  for (const std::string& source : options.init_scripts) {
    const platform::Owned<WebKitUserScript> script =
        adopt(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(self->content_.get(), script.get());
  }
  install_frame_rules(self->content_.get(), shell.cache_dir(),
                      [alive = std::weak_ptr<Window*>(self->alive_)](bool applied, const std::string& error) {
                        if (auto window = alive.lock(); window && *window != nullptr)
                          (*window)->rules_ready(applied, error);
                      });
  attach_bridge(self.get(), self->content_.get());
  // The window's container takes the view's floating reference; this one is the window's own.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", self->content_.get(), nullptr));
  self->view_ = retain(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // window.open always reaches the new-window policy, which never opens a second window.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Calls (camera, microphone, screen sharing); each use is asked through the permission handler.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  // The test build's stand-ins for a camera and a microphone (a build setting, never read at run time).
  webkit_settings_set_enable_mock_capture_devices(settings, build::kMockCaptureDevices ? TRUE : FALSE);

  // GTK owns a toplevel until it is destroyed; this reference keeps the object valid until the
  // window record goes.
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(application));
  self->window_ = retain(window);
  gtk_window_set_title(window, e.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(e.width), static_cast<int>(e.height));
  if (e.min_width || e.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(e.min_width.value_or(0));
    hints.min_height = static_cast<int>(e.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (e.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, e.resizable);
  gtk_window_set_decorated(window, e.decorations);
  gtk_window_set_keep_above(window, e.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, e.skip_taskbar);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  self->connect_signals();

  std::string first = e.url;
  if (e.url_kind == config::WindowUrlKind::App) first = config::asset_address(first);
  self->load(first);
  if (e.maximized) gtk_window_maximize(window);
  gtk_widget_show(GTK_WIDGET(view));
  if (e.visible) gtk_widget_show(GTK_WIDGET(window));
  return self;
}

void Window::connect_signals() {
  GtkWidget* window = GTK_WIDGET(window_.get());
  WebKitWebView* view = view_.get();
  // The identifier is a build setting: it outlives every window.
  g_signal_connect(window, "map", G_CALLBACK(name_wayland_window_after_the_application),
                   const_cast<char*>(build::kIdentifier));
  g_signal_connect(window, "map-event", G_CALLBACK(Signals::mapped), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(Signals::delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(Signals::destroy), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(Signals::window_state), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(Signals::configure), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(Signals::create), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::load_changed), this);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(Signals::resource_load_started), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(Signals::load_failed), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(Signals::script_dialog), this);
  g_signal_connect(view, "notify::title", G_CALLBACK(Signals::title_changed), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(Signals::load_failed_with_tls_errors),
                   this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Signals::web_process_terminated), this);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(Signals::responsiveness), this);
  connect_permission_requests(view, this);
  connect_context_menu(view, this);
  trace_window(window);
  trace_page(view);
}

Window::~Window() {
  *alive_ = nullptr;
  // The view is torn down after the window's "destroy": no handler may see this record again.
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  for (FrameTracker::Ticket ticket : frames_.drop()) {
    if (auto it = held_.find(ticket); it != held_.end()) webkit_policy_decision_ignore(it->second.get());
  }
}

void Window::carry_out(WebKitPolicyDecision* decision, FrameTracker::Action action) {
  if (action == FrameTracker::Action::Use) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
}

void Window::new_window(const std::string& uri, bool gesture, WebKitNavigationAction* action) {
  if (!handlers_.on_new_window) return;
  // Asked as a load of the page shown would be: the Referer names who asked.
  handlers_.on_new_window({uri, gesture, frames_.page_requester(window_load_origin(action))});
}

void Window::rules_ready(bool applied, const std::string& error) {
  if (!applied && handlers_.on_frame_rules_failed) handlers_.on_frame_rules_failed(error);
  for (const auto& [ticket, action] : frames_.rules_ready(applied)) {
    auto it = held_.find(ticket);
    if (it == held_.end()) continue;
    carry_out(it->second.get(), action);
    held_.erase(it);
  }
}

bool Window::close_requested() {
  RunEvent event{RunEventKind::CloseRequested, label_, false};
  shell_.emit(event);
  return !event.prevent_close;
}

void Window::show() { gtk_widget_show(GTK_WIDGET(window_.get())); }

void Window::hide() { gtk_widget_hide(GTK_WIDGET(window_.get())); }

void Window::unminimize() { gtk_window_deiconify(window_.get()); }

void Window::focus(std::string_view activation_token) {
  // GTK hands the display's startup id to the compositor (xdg-activation) with the next focus.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  if (!activation_token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, std::string(activation_token).c_str());
  }
  present_window(window_.get());
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void Window::close() {
  // GTK ignores a close request for a window that was never shown (a hidden start); it is asked the
  // same question as a shown one. Destroying it deletes this record.
  if (gtk_widget_get_realized(GTK_WIDGET(window_.get())) == FALSE) {
    if (close_requested()) gtk_widget_destroy(GTK_WIDGET(window_.get()));
    return;
  }
  gtk_window_close(window_.get());
}

bool Window::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_.get())) != FALSE; }

WindowGeometry Window::geometry() const {
  WindowGeometry g;
  gtk_window_get_size(window_.get(), &g.width, &g.height);
  gtk_window_get_position(window_.get(), &g.x, &g.y);
  g.maximized = gtk_window_is_maximized(window_.get()) != FALSE;
  g.minimized = minimized_;
  g.visible = visible();
  return g;
}

void Window::set_geometry(const WindowGeometry& g, bool with_position) {
  if (g.width > 0 && g.height > 0) gtk_window_resize(window_.get(), g.width, g.height);
  if (with_position) {
    gtk_window_set_position(window_.get(), GTK_WIN_POS_NONE);
    gtk_window_move(window_.get(), g.x, g.y);
  }
  if (g.maximized) gtk_window_maximize(window_.get());
}

void Window::eval(std::string_view script) {
  const std::string source(script);
  webkit_web_view_evaluate_javascript(view_.get(), source.c_str(), static_cast<gssize>(source.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::load(std::string_view url) {
  const std::string address(url);
  frames_.window_load(address);
  webkit_web_view_load_uri(view_.get(), address.c_str());
}

void Window::reload() { webkit_web_view_reload(view_.get()); }

void Window::end_web_process() { webkit_web_view_terminate_web_process(view_.get()); }

std::string Window::address() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri != nullptr ? uri : "";
}

void Window::send_to_page(std::uint64_t page, std::string_view message) {
  if (page_ == page) deliver_to_page(view_.get(), message);
}

}  // namespace zel::gtk
