#include "shell/gtk/gtk_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "base/environment.hpp"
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
#include "shell/gtk/download.hpp"
#include "shell/gtk/permissions.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/gtk/window.hpp"
#include "shell/gtk/window_icon.hpp"
#include "shell/web_memory.hpp"
#include "zel/build_settings.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <wayland-client.h>

#include <csignal>

namespace zel::gtk {

namespace {

Error no_window(std::string_view label) { return fail("window not found: " + std::string(label)); }

}  // namespace

GtkShell::GtkShell(int argc, char** argv)
    : argc_(argc), argv_(argv), main_thread_(std::this_thread::get_id()) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
  if (const auto cache = platform::app_cache_dir()) cache_dir_ = cache->string();
  app_.shell = this;
  app_.shared = std::make_shared<AppShared>();
}

// The windows go first (members in reverse order), before the context and the application.
GtkShell::~GtkShell() = default;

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

namespace {

GtkShell* display_owner = nullptr;  // the one shell, for the X error handler that has no data

// Xlib ends the process when this returns, GDK's own handler with status 1.
int x_connection_lost(Display*) { display_owner->end_with_the_display(); }

void watch_the_display(GtkShell* shell) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  display_owner = shell;
  if (GDK_IS_X11_DISPLAY(display)) {
    XSetIOErrorHandler(x_connection_lost);
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // The compositor went away: seen on the display's socket, ahead of GDK's own reading of it,
    // which would end the process with status 1.
    const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
    platform::Owned<GSource> source =
        platform::adopt(g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR)));
    g_source_set_priority(source.get(), G_PRIORITY_HIGH);
    GUnixFDSourceFunc hang_up = +[](gint, GIOCondition, gpointer data) -> gboolean {
      static_cast<GtkShell*>(data)->end_with_the_display();
    };
    g_source_set_callback(source.get(), G_SOURCE_FUNC(hang_up), shell, nullptr);
    g_source_attach(source.get(), nullptr);  // the main context keeps it for the life of the process
  }
}

}  // namespace

void GtkShell::end_with_the_display() {
  display_lost_ = true;
  RunEvent ended{RunEventKind::SessionEnded, "", false};
  emit(ended);
  request_exit(0);
  std::fflush(nullptr);
  std::_Exit(0);
}

void GtkShell::on_command_line_first(GtkShell* self) {
  base::trace_mark("application");
  // Keep running with no window shown: the client is resident.
  g_application_hold(G_APPLICATION(self->application_.get()));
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
  watch_the_display(self);
  self->follow_the_desktops_color_scheme();
  // The desktop's quit (a dock's "Quit", `gapplication action <id> quit`) over D-Bus.
  platform::Owned<GSimpleAction> quit = platform::adopt(g_simple_action_new("quit", nullptr));
  g_signal_connect(quit.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                     static_cast<GtkShell*>(data)->request_exit(0);
                   }),
                   self);
  g_action_map_add_action(G_ACTION_MAP(self->application_.get()), G_ACTION(quit.get()));
  if (self->builder_.setup) {
    Result<void> setup = self->builder_.setup(self->app_);
    if (!setup) {
      std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
      // Ends the loop with status 1 at once: no Ready, and no exit events for a start that never was.
      self->exiting_ = true;
      self->exit_code_ = 1;
      g_application_quit(G_APPLICATION(self->application_.get()));
      return;
    }
  }
  RunEvent ready{RunEventKind::Ready, "", false};
  self->emit(ready);
}

// GTK 3 reads no Settings portal: the desktop's dark style reaches GTK's prefer-dark setting here,
// and through it the pages' prefers-color-scheme. The portal's "no preference" puts back what GTK's
// own settings said; without a portal nothing changes. Nothing waits for the portal's answer.
void GtkShell::follow_the_desktops_color_scheme() {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
  GtkSettings* settings = gtk_settings_get_default();
  if (bus == nullptr || settings == nullptr) return;
  gboolean own = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &own, nullptr);
  color_scheme_ =
      std::make_unique<platform::ColorSchemeWatch>(bus, [settings, own](platform::ColorScheme scheme) {
        const gboolean dark = scheme == platform::ColorScheme::Dark    ? TRUE
                              : scheme == platform::ColorScheme::Light ? FALSE
                                                                       : own;
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
      });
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
  platform::Owned<GDBusConnection> session =
      platform::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  platform::keep_accessibility_bridge_only_with_a_bus(session.get());
  platform::adopt_activation_token();
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE);
  if (!builder_.single_instance || !session) {
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }
  std::string id(cfg.identity.identifier);
  application_ = platform::adopt(gtk_application_new(id.c_str(), flags));
  g_signal_connect(application_.get(), "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cmdline, gpointer data) -> int {
                     auto* self = static_cast<GtkShell*>(data);
                     if (!self->started_) {
                       self->started_ = true;
                       on_command_line_first(self);
                       return 0;
                     }
                     if (self->builder_.single_instance) {
                       int argc = 0;
                       const platform::OwnedStrv argv =
                           platform::adopt(g_application_command_line_get_arguments(cmdline, &argc));
                       std::vector<std::string> args(argv.get(), argv.get() + argc);
                       const gchar* cwd = g_application_command_line_get_cwd(cmdline);
                       (*self->builder_.single_instance)(self->app_, args, cwd ? cwd : "");
                     }
                     return 0;
                   }),
                   this);

  // A launcher's activation of the running client over D-Bus (org.freedesktop.Application.Activate)
  // is a reopen, as a click on the dock is elsewhere.
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);

  platform::GErrorHolder error;
  const bool registered =
      g_application_register(G_APPLICATION(application_.get()), nullptr, error.out()) != FALSE;
  session.reset();
  if (!registered) {
    return fail(error.text("the application could not be registered"));
  }
  int status = g_application_run(G_APPLICATION(application_.get()), argc_, argv_);
  if (exiting_) {
    status = exit_code_;
  } else if (started_) {
    // The running instance's loop ended without an exit request: the session manager ended the
    // session. It is a way out like the others. (A second launch that handed over never started.)
    RunEvent ended{RunEventKind::SessionEnded, "", false};
    emit(ended);
    request_exit(status);
  }
  // The workers may be on their way to the main thread: its queue keeps running until they are done.
  app_.shared->workers.stop([] {
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
  });
  return status;
}

// The one way out: the tray's and the menu's quit, Ctrl+Q, SIGTERM and the session's end, a restart
// and the desktop's quit action all come here, once.
void GtkShell::request_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  // From now on a window's close closes it: nothing hides on the way out.
  app_.shared->quitting = true;
  RunEvent requested{RunEventKind::ExitRequested, "", false};
  emit(requested);
  RunEvent exit{RunEventKind::Exit, "", false};
  emit(exit);
  g_application_quit(G_APPLICATION(application_.get()));
}

namespace {

// The service's sign-in lives in its cookies: kept on disk, or every start (start at login among them)
// would come up signed out. Local storage and caches go beside them, in the application's own folders.
WebKitWebContext* new_web_context(const std::string& cache_dir) {
  const unsigned limit =
      web_memory_limit_mib(physical_memory_bytes(), base::env_text("ZEL_WEB_MEMORY_LIMIT_MB"));
  const auto data = platform::app_data_dir();
  if (!data || cache_dir.empty()) return new_default_web_context(limit);
  return new_persistent_web_context(data->string(), cache_dir, limit);
}

}  // namespace

WebKitWebContext* GtkShell::web_context() {
  if (!context_) {
    context_ = platform::adopt(new_web_context(cache_dir_));
    // Before any web process exists: the engine refuses the change later.
    if (builder_.sandbox_web_content && builder_.sandbox_web_content()) {
      webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    }
    register_asset_scheme(context_.get());
    connect_downloads(context_.get(), this);
  }
  return context_.get();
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

Window* GtkShell::find_by_view(const WebKitWebView* view) const {
  for (const auto& [label, window] : windows_) {
    if (window->view() == view) return window.get();
  }
  return nullptr;
}

Window* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::forget_window(Window* window) {
  auto it = windows_.find(window->label());
  if (it != windows_.end() && it->second.get() == window) windows_.erase(it);
}

Result<void> GtkShell::create_window(WindowOptions options) {
  const std::string label = options.entry.label;
  if (find(label) != nullptr) return fail("a window with the label `" + label + "` already exists");
  std::unique_ptr<Window> window =
      Window::create(*this, std::move(options), application_.get(), web_context());
  windows_.emplace(label, std::move(window));
  return {};
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

// Each operation on a window by its label: the shell's text when there is no such window.
template <class Fn>
auto with_window(Window* window, std::string_view label, Fn fn) -> Result<decltype(fn(*window))> {
  if (window == nullptr) return no_window(label);
  if constexpr (std::is_void_v<decltype(fn(*window))>) {
    fn(*window);
    return {};
  } else {
    return fn(*window);
  }
}

Result<void> GtkShell::show_window(std::string_view label) {
  return with_window(find(label), label, [](Window& w) { w.show(); });
}
Result<void> GtkShell::hide_window(std::string_view label) {
  return with_window(find(label), label, [](Window& w) { w.hide(); });
}
Result<void> GtkShell::unminimize_window(std::string_view label) {
  return with_window(find(label), label, [](Window& w) { w.unminimize(); });
}
Result<void> GtkShell::focus_window(std::string_view label, std::string_view activation_token) {
  return with_window(find(label), label, [&](Window& w) { w.focus(activation_token); });
}
Result<void> GtkShell::close_window(std::string_view label) {
  return with_window(find(label), label, [](Window& w) { w.close(); });
}
Result<bool> GtkShell::is_window_visible(std::string_view label) {
  return with_window(find(label), label, [](Window& w) { return w.visible(); });
}
Result<WindowGeometry> GtkShell::window_geometry(std::string_view label) {
  if (display_lost_) return fail("the display is gone");
  return with_window(find(label), label, [](Window& w) { return w.geometry(); });
}
Result<void> GtkShell::set_window_geometry(std::string_view label, const WindowGeometry& geometry,
                                           bool with_position) {
  return with_window(find(label), label, [&](Window& w) { w.set_geometry(geometry, with_position); });
}
Result<void> GtkShell::eval_script(std::string_view label, std::string_view script) {
  return with_window(find(label), label, [&](Window& w) { w.eval(script); });
}
Result<void> GtkShell::load_url(std::string_view label, std::string_view url) {
  return with_window(find(label), label, [&](Window& w) { w.load(url); });
}
Result<void> GtkShell::reload(std::string_view label) {
  return with_window(find(label), label, [](Window& w) { w.reload(); });
}
Result<std::string> GtkShell::current_url(std::string_view label) {
  return with_window(find(label), label, [](Window& w) { return w.address(); });
}
Result<void> GtkShell::end_web_process(std::string_view label) {
  return with_window(find(label), label, [](Window& w) { w.end_web_process(); });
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

Result<void> GtkShell::set_badge(std::string_view label, std::optional<std::uint32_t> count) {
  if (find(label) == nullptr) return no_window(label);
  // One badge for the application, on its launcher entry and its tray icon, whichever window sets it.
  show_count_on_tray(count);
  return platform::set_launcher_badge(platform::launcher_app_uri(config::app_config().identity.identifier),
                                      count);
}

void GtkShell::ask_permission(std::string_view label, PermissionPrompt prompt,
                              PermissionPromptAnswer answer) {
  Window* window = find(label);
  show_permission_prompt(window != nullptr ? window->gtk_window() : nullptr, prompt, std::move(answer));
}

void GtkShell::send_to_page(std::string_view label, std::uint64_t page, std::string_view message) {
  if (Window* window = find(label)) window->send_to_page(page, message);
}

void GtkShell::copy_to_clipboard(std::string_view text) {
  const std::string copy(text);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.c_str(),
                         static_cast<gint>(copy.size()));
}

}  // namespace zel::gtk
