// The shell on GTK 3 + WebKitGTK 4.1: application object, event loop, windows with web views.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/glib_handles.hpp"
#include "platform/settings_portal.hpp"
#include "shell/app.hpp"
#include "shell/shell.hpp"

namespace zel::gtk {

class Window;  // window.hpp

class GtkShell final : public Shell {
 public:
  GtkShell(int argc, char** argv);
  ~GtkShell() override;

  Result<int> run(AppBuilder builder, RunEventHandler on_event) override;
  bool is_main_thread() const override;
  void post(std::function<void()> task) override;
  void request_exit(int code) override;
  const std::vector<std::string>& args() const override { return args_; }

  Result<void> create_window(WindowOptions options) override;
  bool has_window(std::string_view label) const override;
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> unminimize_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label, std::string_view activation_token) override;
  Result<void> close_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Result<WindowGeometry> window_geometry(std::string_view label) override;
  Result<void> set_window_geometry(std::string_view label, const WindowGeometry& geometry,
                                   bool with_position) override;
  std::vector<MonitorArea> monitors() override;
  bool places_windows() const override;
  Result<void> set_app_menu(std::vector<Submenu> menus, MenuHandler on_item) override;  // menu.cpp
  Result<void> create_tray(TrayOptions options) override;                               // tray.cpp
  bool tray_shown() const override;                                                     // tray.cpp

  Result<void> eval_script(std::string_view label, std::string_view script) override;
  Result<void> load_url(std::string_view label, std::string_view url) override;
  Result<void> reload(std::string_view label) override;
  Result<std::string> current_url(std::string_view label) override;
  Result<void> set_badge(std::string_view label, std::optional<std::uint32_t> count) override;
  void ask_permission(std::string_view label, PermissionPrompt prompt,
                      PermissionPromptAnswer answer) override;
  void copy_to_clipboard(std::string_view text) override;
  void send_to_page(std::string_view label, std::uint64_t page, std::string_view message) override;
  Result<void> end_web_process(std::string_view label) override;

  struct TrayState;  // tray.cpp
  // The badge's count on the tray icon; none or 0 shows the plain icon. tray.cpp.
  void show_count_on_tray(std::optional<std::uint32_t> count);

  // The display went away: the window state is saved from what was last seen and the process ends
  // with status 0 at once (nothing of GTK can run any more).
  [[noreturn]] void end_with_the_display();

  // Called by the windows' signal handlers.
  void emit(RunEvent& event);
  // A window's "destroy": deletes its record.
  void forget_window(Window* window);
  void set_up_spell_checking_soon();
  // The application's folder for caches; empty when the user's cache folder is unknown.
  const std::string& cache_dir() const { return cache_dir_; }
  const App& app() const { return app_; }
  // The window showing `view`; null once the window is gone.
  Window* find_by_view(const WebKitWebView* view) const;

 private:
  Window* find(std::string_view label) const;
  // menu.cpp: the default menus' own actions, on the focused window (else "main").
  void run_default_menu_item(const std::string& id);
  WebKitWebContext* web_context();
  static void on_command_line_first(GtkShell* self);
  static void on_activate(GApplication* application, gpointer data);
  void follow_the_desktops_color_scheme();

  int argc_;
  char** argv_;
  std::vector<std::string> args_;
  std::thread::id main_thread_;
  App app_;
  AppBuilder builder_;
  RunEventHandler on_event_;
  platform::Owned<GtkApplication> application_;
  std::unique_ptr<platform::ColorSchemeWatch> color_scheme_;
  platform::Owned<WebKitWebContext> context_;
  std::string cache_dir_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::shared_ptr<TrayState> tray_;  // kept until the process ends
  std::shared_ptr<MenuHandler> menu_handler_;
  bool started_ = false;
  bool spell_checking_scheduled_ = false;
  bool exiting_ = false;
  bool display_lost_ = false;
  int exit_code_ = 0;
};

}  // namespace zel::gtk
