#include "shell/gtk/gtk_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/startup_trace.hpp"
#include "config/assets.hpp"
#include "platform/accessibility.hpp"
#include "platform/activation.hpp"
#include "platform/app_dirs.hpp"
#include "platform/badge.hpp"
#include "platform/glib_handles.hpp"
#include "platform/spelling.hpp"
#include "platform/user_dirs.hpp"
#include "shell/gtk/asset_scheme.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/download.hpp"
#include "shell/gtk/permissions.hpp"
#include "shell/gtk/trace_marks.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/window_icon.hpp"
#include "shell/gtk/workarounds.hpp"
#include "zel/build_settings.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <csignal>

namespace zel::gtk {

namespace {

Error no_window(std::string_view label) { return fail("window not found: " + std::string(label)); }

}  // namespace

// GTK and WebKit signal handlers; each forwards to the shell with the window's record.
struct Signals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    return close_requested(static_cast<WindowRec*>(data)) ? FALSE : TRUE;  // FALSE: GTK destroys it
  }

  // Whether the window may close: the run-event handler can keep it.
  static bool close_requested(WindowRec* rec) {
    RunEvent event{RunEventKind::CloseRequested, rec->label, false};
    rec->shell->emit(event);
    return !event.prevent_close;
  }

  static void destroy(GtkWidget*, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    rec->shell->forget_window(rec);
  }

  static gboolean window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    rec->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
  }

  static gboolean configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    RunEvent moved{RunEventKind::WindowMoved, rec->label, false};
    rec->shell->emit(moved);
    RunEvent resized{RunEventKind::WindowResized, rec->label, false};
    rec->shell->emit(resized);
    return FALSE;
  }

  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return frame_response(rec, decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      if (rec->handlers.on_new_window) {
        rec->handlers.on_new_window({uri, webkit_navigation_action_is_user_gesture(action) != FALSE});
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    rec->frames.leave_without_asking = false;
    if (!rec->handlers.on_navigation) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // While a main-frame redirect is decided, the view already shows its target (frames.hpp).
    Frame frame = Frame::Unknown;
    if (rec->frames.rules == RulesState::Failed ||
        (webkit_navigation_action_is_redirect(action) &&
         g_strcmp0(webkit_web_view_get_uri(view), uri.c_str()) == 0)) {
      frame = Frame::Main;
    }
    switch (rec->handlers.on_navigation({uri, frame})) {
      case LoadVerdict::Load:
        webkit_policy_decision_use(decision);
        break;
      case LoadVerdict::LoadOnlyInFrame:
        if (rec->frames.rules == RulesState::Compiling) {
          rec->frames.held.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)), uri);
          break;
        }
        let_through_for_a_frame(rec, decision, uri);
        break;
      case LoadVerdict::Cancel:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
  }

  static void let_through_for_a_frame(WindowRec* rec, WebKitPolicyDecision* decision,
                                      const std::string& uri) {
    remember_pending(rec->frames, uri);
    // The page's beforeunload runs for it; a main-frame load stops anyway, so nobody is asked.
    rec->frames.leave_without_asking = true;
    webkit_policy_decision_use(decision);
  }

  // The rules are compiled (or failed to be): the loads that waited for them go on.
  static void rules_done(WindowRec* rec, bool applied) {
    rec->frames.rules = applied ? RulesState::Applied : RulesState::Failed;
    auto held = std::exchange(rec->frames.held, {});
    for (auto& [decision, uri] : held) {
      if (applied) {
        let_through_for_a_frame(rec, decision, uri);
      } else {
        if (rec->handlers.on_navigation) (void)rec->handlers.on_navigation({uri, Frame::Main});
        webkit_policy_decision_ignore(decision);
      }
      g_object_unref(decision);
    }
  }

  // A frame's document has answered: a load let through for a frame is now known to be one.
  static gboolean frame_response(WindowRec* rec, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) != FALSE) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (uri == nullptr || !take_pending(rec->frames, uri) || !rec->handlers.on_navigation) return FALSE;
    if (rec->handlers.on_navigation({uri, Frame::Sub}) == LoadVerdict::Load) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open() comes here without a new-window policy decision; targeted links were already
  // answered above. Either way no second web view is ever created.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && rec->handlers.on_new_window) {
      rec->handlers.on_new_window({uri, webkit_navigation_action_is_user_gesture(action) != FALSE});
    }
    return nullptr;
  }

  static gboolean mapped(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowRec*>(data)->shell->set_up_spell_checking_soon();
    return FALSE;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    if (event == WEBKIT_LOAD_STARTED) rec->frames.leave_without_asking = false;
    if (event == WEBKIT_LOAD_COMMITTED) {
      ++rec->page;
      rec->shell->set_up_spell_checking_soon();
    }
    if (event == WEBKIT_LOAD_FINISHED && std::exchange(rec->frames.swallow_finished, false)) return;
    if (!rec->handlers.on_page_load) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) rec->handlers.on_page_load(uri ? uri : "", LoadEvent::Started);
    if (event == WEBKIT_LOAD_COMMITTED) rec->handlers.on_page_load(uri ? uri : "", LoadEvent::Committed);
    if (event == WEBKIT_LOAD_FINISHED) rec->handlers.on_page_load(uri ? uri : "", LoadEvent::Finished);
  }

  // The content rules stopped a main-frame load before it went out: the page stays as it was, with
  // no error page, and the load is the main frame's after all.
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    if (!stopped_by_content_rules(error)) return FALSE;
    rec->frames.swallow_finished = true;
    if (uri != nullptr && take_pending(rec->frames, uri) && rec->handlers.on_navigation) {
      (void)rec->handlers.on_navigation({uri, Frame::Main});
    }
    return TRUE;
  }

  static gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
        !rec->frames.leave_without_asking) {
      return FALSE;
    }
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }

  static void title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* rec = static_cast<WindowRec*>(data);
    const char* title = webkit_web_view_get_title(view);
    if (rec->handlers.on_title_changed) rec->handlers.on_title_changed(title ? title : "");
  }
};

GtkShell::GtkShell(int argc, char** argv)
    : argc_(argc), argv_(argv), main_thread_(std::this_thread::get_id()) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  app_.shell = this;
  app_.shared = std::make_shared<AppShared>();
}

GtkShell::~GtkShell() {
  if (context_ != nullptr) g_object_unref(context_);
  if (application_ != nullptr) g_object_unref(application_);
}

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkShell::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::emit(RunEvent& event) {
  if (on_event_) on_event_(app_, event);
}

void GtkShell::on_command_line_first(GtkShell* self) {
  base::trace_mark("application");
  // Keep running with no window shown: the client is resident.
  g_application_hold(G_APPLICATION(self->application_));
  set_default_window_icon();
  // The window class names the desktop entry (<identifier>.desktop), as the app id does on Wayland,
  // so docks match the window to its launcher. After GTK's start-up, which sets it from the program
  // name.
  gdk_set_program_class(std::string(config::app_config().identity.identifier).c_str());
  // Log-out and service managers end the client with SIGTERM (SIGHUP, SIGINT from a terminal): that
  // is the platform's exit request, so it takes the normal exit path and the window state is saved.
  for (int signum : {SIGTERM, SIGHUP, SIGINT}) {
    g_unix_signal_add(
        signum,
        [](gpointer data) -> gboolean {
          static_cast<GtkShell*>(data)->request_exit(0);
          return G_SOURCE_REMOVE;
        },
        self);
  }
  if (self->builder_.setup) {
    Result<void> setup = self->builder_.setup(self->app_);
    if (!setup) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
      // Ends the loop with status 1 at once: no Ready, and no exit events for a start that never was.
      self->exiting_ = true;
      self->exit_code_ = 1;
      g_application_quit(G_APPLICATION(self->application_));
      return;
    }
  }
  RunEvent ready{RunEventKind::Ready, "", false};
  self->emit(ready);
}

void GtkShell::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  // Started by the session bus for a launcher's Activate (the D-Bus service file runs
  // `zelora --gapplication-service`): no command line arrives, so this is the start itself.
  if (!self->started_) {
    self->started_ = true;
    on_command_line_first(self);
    return;
  }
  RunEvent reopen{RunEventKind::Reopen, "", false};
  self->emit(reopen);
}

Result<int> GtkShell::run(AppBuilder builder, RunEventHandler on_event) {
  builder_ = std::move(builder);
  on_event_ = std::move(on_event);
  const config::AppConfig& cfg = config::app_config();
  g_set_prgname(std::string(cfg.identity.executable).c_str());
  g_set_application_name(std::string(cfg.identity.product_name).c_str());

  // One connection to the session bus for start-up, held until the application has registered on
  // it, so that the application takes it over instead of connecting again. Without a bus the client
  // still starts, as a lone instance: the bus is what makes a second launch find the running one.
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  platform::keep_accessibility_bridge_only_with_a_bus(session);
  platform::adopt_activation_token();
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE);
  if (!builder_.single_instance || session == nullptr) {
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  std::string id(cfg.identity.identifier);
  application_ = gtk_application_new(id.c_str(), flags);
  g_signal_connect(application_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cmdline, gpointer data) -> int {
                     auto* self = static_cast<GtkShell*>(data);
                     if (!self->started_) {
                       self->started_ = true;
                       on_command_line_first(self);
                       return 0;
                     }
                     if (self->builder_.single_instance) {
                       int argc = 0;
                       gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
                       std::vector<std::string> args(argv, argv + argc);
                       g_strfreev(argv);
                       const gchar* cwd = g_application_command_line_get_cwd(cmdline);
                       (*self->builder_.single_instance)(self->app_, args, cwd ? cwd : "");
                     }
                     return 0;
                   }),
                   this);

  // A launcher's activation of the running client over D-Bus (org.freedesktop.Application.Activate)
  // is a reopen, as a click on the dock is elsewhere.
  g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);

  platform::GErrorHolder error;
  const bool registered = g_application_register(G_APPLICATION(application_), nullptr, error.out()) != FALSE;
  g_clear_object(&session);
  if (!registered) {
    return fail(error.text("the application could not be registered"));
  }
  int status = g_application_run(G_APPLICATION(application_), argc_, argv_);
  if (exiting_) status = exit_code_;
  // The workers may be on their way to the main thread: its queue keeps running until they are done.
  app_.shared->workers.stop([] {
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
  });
  return status;
}

void GtkShell::request_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  RunEvent requested{RunEventKind::ExitRequested, "", false};
  emit(requested);
  RunEvent exit{RunEventKind::Exit, "", false};
  emit(exit);
  g_application_quit(G_APPLICATION(application_));
}

namespace {

// The application's folder for caches; empty when the user's cache folder is unknown.
std::string app_cache_dir() {
  const auto cache = platform::app_cache_dir();
  return cache ? cache->string() : std::string();
}

// The service's sign-in lives in its cookies: kept on disk, or every start (start at login among them)
// would come up signed out. Local storage and caches go beside them, in the application's own folders.
WebKitWebContext* new_web_context() {
  const auto data = platform::app_data_dir();
  const std::string cache_dir = app_cache_dir();
  if (!data || cache_dir.empty()) return webkit_web_context_new();
  return new_persistent_web_context(data->string(), cache_dir);
}

}  // namespace

WebKitWebContext* GtkShell::web_context() {
  if (context_ == nullptr) {
    context_ = new_web_context();
    register_asset_scheme(context_);
    connect_downloads(context_, this);
  }
  return context_;
}

// Text fields are checked in the user's languages, with the suggestions in the context menu. Loading
// the dictionaries blocks the main thread for tens of milliseconds, and no page can use them before
// its first document arrives: so this waits until the window is shown or the first page commits,
// whichever is first, and then for the main loop to have nothing more urgent (the first frame, the
// engine's messages), while the web process is still starting.
void GtkShell::set_up_spell_checking_soon() {
  if (std::exchange(spell_checking_scheduled_, true)) return;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        WebKitWebContext* context = static_cast<GtkShell*>(data)->web_context();
        std::vector<std::string> languages = platform::spelling_languages();
        std::vector<const char*> names;
        names.reserve(languages.size() + 1);
        for (const std::string& language : languages) names.push_back(language.c_str());
        names.push_back(nullptr);
        webkit_web_context_set_spell_checking_languages(context, names.data());
        webkit_web_context_set_spell_checking_enabled(context, TRUE);
        base::trace_mark("spell checking set up");
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

WindowRec* GtkShell::find_by_view(const WebKitWebView* view) const {
  for (const auto& [label, rec] : windows_) {
    if (rec->view == view) return rec.get();
  }
  return nullptr;
}

WindowRec* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::forget_window(WindowRec* rec) {
  // The view is torn down after the window's "destroy": its handlers must not see the record again.
  if (rec->view != nullptr) {
    g_signal_handlers_disconnect_by_data(rec->view, rec);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(rec->view), rec);
  }
  for (auto& held : std::exchange(rec->frames.held, {})) {
    webkit_policy_decision_ignore(held.first);
    g_object_unref(held.first);
  }
  auto it = windows_.find(rec->label);
  if (it != windows_.end() && it->second.get() == rec) windows_.erase(it);
}

Result<void> GtkShell::create_window(WindowOptions options) {
  const config::WindowEntry& e = options.entry;
  if (find(e.label) != nullptr) return fail("a window with the label `" + e.label + "` already exists");
  auto rec = std::make_unique<WindowRec>();
  rec->label = e.label;
  rec->handlers = std::move(options.handlers);
  rec->bridge = std::move(options.bridge);
  rec->shell = this;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const std::string& source : options.init_scripts) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  install_frame_rules(content, app_cache_dir(), [this, label = e.label](bool applied) {
    if (WindowRec* shown = find(label)) Signals::rules_done(shown, applied);
  });
  attach_bridge(rec.get(), content);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // window.open always reaches the new-window policy, which never opens a second window.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Calls (camera, microphone, screen sharing); each use is asked through the permission handler.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  // The test build's stand-ins for a camera and a microphone (a build setting, never read at run time).
  webkit_settings_set_enable_mock_capture_devices(settings, build::kMockCaptureDevices ? TRUE : FALSE);

  GtkWidget* window = gtk_application_window_new(application_);
  rec->window = GTK_WINDOW(window);
  rec->view = view;
  gtk_window_set_title(rec->window, e.title.c_str());
  gtk_window_set_default_size(rec->window, static_cast<int>(e.width), static_cast<int>(e.height));
  if (e.min_width || e.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(e.min_width.value_or(0));
    hints.min_height = static_cast<int>(e.min_height.value_or(0));
    gtk_window_set_geometry_hints(rec->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (e.center) gtk_window_set_position(rec->window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(rec->window, e.resizable);
  gtk_window_set_decorated(rec->window, e.decorations);
  gtk_window_set_keep_above(rec->window, e.always_on_top);
  gtk_window_set_skip_taskbar_hint(rec->window, e.skip_taskbar);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  WindowRec* raw = rec.get();
  // The identifier is a build setting: it outlives every window.
  g_signal_connect(window, "map", G_CALLBACK(name_wayland_window_after_the_application),
                   const_cast<char*>(build::kIdentifier));
  g_signal_connect(window, "map-event", G_CALLBACK(Signals::mapped), raw);
  g_signal_connect(window, "delete-event", G_CALLBACK(Signals::delete_event), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(Signals::destroy), raw);
  g_signal_connect(window, "window-state-event", G_CALLBACK(Signals::window_state), raw);
  g_signal_connect(window, "configure-event", G_CALLBACK(Signals::configure), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decide_policy), raw);
  g_signal_connect(view, "create", G_CALLBACK(Signals::create), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::load_changed), raw);
  g_signal_connect(view, "load-failed", G_CALLBACK(Signals::load_failed), raw);
  g_signal_connect(view, "script-dialog", G_CALLBACK(Signals::script_dialog), raw);
  connect_permission_requests(view, raw);
  connect_context_menu(view, raw);
  g_signal_connect(view, "notify::title", G_CALLBACK(Signals::title_changed), raw);
  trace_window(window);
  trace_page(view);
  windows_.emplace(e.label, std::move(rec));

  std::string first = e.url;
  if (e.url_kind == config::WindowUrlKind::App) first = config::asset_address(first);
  webkit_web_view_load_uri(view, first.c_str());
  if (e.maximized) gtk_window_maximize(raw->window);
  gtk_widget_show(GTK_WIDGET(view));
  if (e.visible) gtk_widget_show(window);
  return {};
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

Result<void> GtkShell::show_window(std::string_view label) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  gtk_widget_show(GTK_WIDGET(rec->window));
  return {};
}

Result<void> GtkShell::hide_window(std::string_view label) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  gtk_widget_hide(GTK_WIDGET(rec->window));
  return {};
}

Result<void> GtkShell::unminimize_window(std::string_view label) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  gtk_window_deiconify(rec->window);
  return {};
}

Result<void> GtkShell::focus_window(std::string_view label, std::string_view activation_token) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  // GTK hands the display's startup id to the compositor (xdg-activation) with the next focus.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(rec->window));
  if (!activation_token.empty() && GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, std::string(activation_token).c_str());
  }
  present_window(rec->window);
  gtk_widget_grab_focus(GTK_WIDGET(rec->view));
  return {};
}

Result<void> GtkShell::close_window(std::string_view label) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  // GTK ignores a close request for a window that was never shown (a hidden start); it is asked the
  // same question as a shown one.
  if (gtk_widget_get_realized(GTK_WIDGET(rec->window)) == FALSE) {
    if (Signals::close_requested(rec)) gtk_widget_destroy(GTK_WIDGET(rec->window));
    return {};
  }
  gtk_window_close(rec->window);
  return {};
}

Result<bool> GtkShell::is_window_visible(std::string_view label) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  return gtk_widget_get_visible(GTK_WIDGET(rec->window)) != FALSE;
}

Result<WindowGeometry> GtkShell::window_geometry(std::string_view label) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  WindowGeometry g;
  gtk_window_get_size(rec->window, &g.width, &g.height);
  gtk_window_get_position(rec->window, &g.x, &g.y);
  g.maximized = gtk_window_is_maximized(rec->window) != FALSE;
  g.minimized = rec->minimized;
  g.visible = gtk_widget_get_visible(GTK_WIDGET(rec->window)) != FALSE;
  return g;
}

Result<void> GtkShell::set_window_geometry(std::string_view label, const WindowGeometry& g,
                                           bool with_position) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  if (g.width > 0 && g.height > 0) gtk_window_resize(rec->window, g.width, g.height);
  if (with_position) {
    gtk_window_set_position(rec->window, GTK_WIN_POS_NONE);
    gtk_window_move(rec->window, g.x, g.y);
  }
  if (g.maximized) gtk_window_maximize(rec->window);
  return {};
}

bool GtkShell::places_windows() const {
  GdkDisplay* display = gdk_display_get_default();
  return display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display);
}

std::vector<MonitorArea> GtkShell::monitors() {
  std::vector<MonitorArea> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
    out.push_back({r.x, r.y, r.width, r.height});
  }
  return out;
}

Result<void> GtkShell::eval_script(std::string_view label, std::string_view script) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  std::string source(script);
  webkit_web_view_evaluate_javascript(rec->view, source.c_str(), static_cast<gssize>(source.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Result<void> GtkShell::load_url(std::string_view label, std::string_view url) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  webkit_web_view_load_uri(rec->view, std::string(url).c_str());
  return {};
}

Result<void> GtkShell::reload(std::string_view label) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  webkit_web_view_reload(rec->view);
  return {};
}

Result<std::string> GtkShell::current_url(std::string_view label) {
  WindowRec* rec = find(label);
  if (rec == nullptr) return no_window(label);
  const char* uri = webkit_web_view_get_uri(rec->view);
  return std::string(uri ? uri : "");
}

Result<void> GtkShell::set_badge(std::string_view label, std::optional<std::uint32_t> count) {
  if (find(label) == nullptr) return no_window(label);
  // One badge for the application, on its launcher entry, whichever window sets it.
  return platform::set_launcher_badge(platform::launcher_app_uri(config::app_config().identity.identifier),
                                      count);
}

void GtkShell::ask_permission(std::string_view label, PermissionPrompt prompt,
                              PermissionPromptAnswer answer) {
  WindowRec* rec = find(label);
  show_permission_prompt(rec != nullptr ? rec->window : nullptr, prompt, std::move(answer));
}

void GtkShell::send_to_page(std::string_view label, std::uint64_t page, std::string_view message) {
  WindowRec* rec = find(label);
  if (rec != nullptr && rec->page == page) deliver_to_page(rec->view, message);
}

void GtkShell::copy_to_clipboard(std::string_view text) {
  const std::string copy(text);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.c_str(),
                         static_cast<gint>(copy.size()));
}

}  // namespace zel::gtk
