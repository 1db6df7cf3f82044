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

#include "shell/app.hpp"
#include "shell/gtk/frames.hpp"
#include "shell/shell.hpp"

namespace zel::gtk {

// Everything the shell keeps of one window, for as long as the window lives. The window owns its
// view; GTK destroys both, and GtkShell::forget_window lets the record go with them.
struct WindowRec {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebViewHandlers handlers;
  PageBridge bridge;
  std::uint64_t page = 0;  // bumped at every committed main-frame load (PageMessage::page)
  FrameTracking frames;
  bool minimized = false;
  class GtkShell* shell = nullptr;
};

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

  Result<void> eval_script(std::string_view label, std::string_view script) override;
  Result<void> load_url(std::string_view label, std::string_view url) override;
  Result<void> reload(std::string_view label) override;
  Result<std::string> current_url(std::string_view label) override;
  Result<void> set_badge(std::string_view label, std::optional<std::uint32_t> count) override;
  void ask_permission(std::string_view label, PermissionPrompt prompt,
                      PermissionPromptAnswer answer) override;
  void copy_to_clipboard(std::string_view text) override;
  void send_to_page(std::string_view label, std::uint64_t page, std::string_view message) override;

  struct TrayState;  // tray.cpp

  // Called by the GTK signal trampolines.
  void emit(RunEvent& event);
  void forget_window(WindowRec* rec);
  const App& app() const { return app_; }
  // The record of the window showing `view`; null once the window is gone.
  WindowRec* find_by_view(const WebKitWebView* view) const;

 private:
  WindowRec* find(std::string_view label) const;
  // menu.cpp: the default menus' own actions, on the focused window (else "main").
  void run_default_menu_item(const std::string& id);
  WebKitWebContext* web_context();
  void set_up_spell_checking_soon();
  static void on_command_line_first(GtkShell* self);
  static void on_activate(GApplication* application, gpointer data);

  int argc_;
  char** argv_;
  std::vector<std::string> args_;
  std::thread::id main_thread_;
  App app_;
  AppBuilder builder_;
  RunEventHandler on_event_;
  GtkApplication* application_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowRec>, std::less<>> windows_;
  std::shared_ptr<TrayState> tray_;  // kept until the process ends
  std::shared_ptr<MenuHandler> menu_handler_;
  bool started_ = false;
  bool spell_checking_scheduled_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
  friend struct Signals;
};

}  // namespace zel::gtk
