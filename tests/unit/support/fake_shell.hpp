// An in-memory shell for unit tests: records what the client asks of it and lets a test play the
// events a real shell would deliver. Its "main thread" is the thread that created it; tasks posted
// from other threads wait in a queue until the test calls `drain()`.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/shell.hpp"

namespace zel::test {

struct FakeWindow {
  WindowOptions options;
  WindowGeometry geometry;
  std::vector<std::string> scripts;  // evaluated scripts, in order
  std::vector<std::string> loads;    // load_url calls, in order
  int reloads = 0;
  std::string url;
  std::vector<std::string> activation_tokens;  // of each focus_window call
};

class FakeShell final : public Shell {
 public:
  FakeShell() : main_(std::this_thread::get_id()) {
    app_.shell = this;
    app_.shared = std::make_shared<AppShared>();
  }

  // The workers stop before the shell goes; their trips to the main thread are played meanwhile.
  ~FakeShell() override {
    app_.shared->workers.stop([this] { drain(); });
  }
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  const App& app() const { return app_; }
  std::vector<std::string> arguments{"zelora"};
  std::map<std::string, FakeWindow, std::less<>> windows;
  std::vector<std::string> calls;  // "show main", "hide main", ...
  std::optional<int> exit_code;
  std::vector<MonitorArea> monitor_list{{0, 0, 1920, 1080}};
  bool places = true;  // false: a Wayland session, where windows have no position
  // Operations named here fail with "refused".
  std::vector<std::string> failing;
  AppBuilder builder;
  RunEventHandler handler;
  // What set_app_menu and create_tray were given.
  std::vector<Submenu> app_menu;
  MenuHandler menu_handler;
  std::optional<TrayOptions> tray;

  Result<int> run(AppBuilder b, RunEventHandler on_event) override {
    builder = std::move(b);
    handler = std::move(on_event);
    if (builder.setup) {
      if (auto r = builder.setup(app_); !r) return fail("setup: " + r.error());
    }
    return exit_code.value_or(0);
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }
  void post(std::function<void()> task) override {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(std::move(task));
    ++posted_;
  }
  // Tasks posted so far, from any thread: the trips other threads made to the main thread.
  std::size_t posted() {
    std::lock_guard<std::mutex> g(lock_);
    return posted_;
  }
  // Runs queued main-thread tasks until the queue is empty.
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }
  // As the real shell: once, marking the application as quitting, with both exit events.
  void request_exit(int code) override {
    calls.push_back("exit " + std::to_string(code));
    if (exit_code) return;
    exit_code = code;
    app_.shared->quitting = true;
    deliver(RunEventKind::ExitRequested);
    deliver(RunEventKind::Exit);
  }
  const std::vector<std::string>& args() const override { return arguments; }

  // Delivers a run event as the event loop would; returns whether a close was prevented.
  bool deliver(RunEventKind kind, const std::string& label = "") {
    RunEvent event{kind, label, false};
    if (handler) handler(app_, event);
    if (kind == RunEventKind::CloseRequested && !event.prevent_close) windows.erase(label);
    return event.prevent_close;
  }

  // The main window as the client builds it: "main", 1280 by 860.
  static WindowOptions main_window_options(bool visible = true) {
    WindowOptions options;
    options.entry.label = "main";
    options.entry.width = 1280;
    options.entry.height = 860;
    options.entry.visible = visible;
    return options;
  }
  Result<void> add_main_window(bool visible = true) { return create_window(main_window_options(visible)); }

  Result<void> create_window(WindowOptions options) override {
    if (refuses("create_window")) return fail("refused");
    std::string label = options.entry.label;
    if (windows.count(label)) return fail("exists");
    FakeWindow w;
    w.geometry.width = static_cast<int>(options.entry.width);
    w.geometry.height = static_cast<int>(options.entry.height);
    w.geometry.visible = options.entry.visible;
    w.options = std::move(options);
    windows.emplace(label, std::move(w));
    calls.push_back("create " + label);
    return {};
  }
  bool has_window(std::string_view label) const override { return windows.find(label) != windows.end(); }
  Result<void> show_window(std::string_view l) override {
    return op("show", l, [](FakeWindow& w) { w.geometry.visible = true; });
  }
  Result<void> hide_window(std::string_view l) override {
    return op("hide", l, [](FakeWindow& w) { w.geometry.visible = false; });
  }
  Result<void> unminimize_window(std::string_view l) override {
    return op("unminimize", l, [](FakeWindow& w) { w.geometry.minimized = false; });
  }
  Result<void> focus_window(std::string_view l, std::string_view activation_token) override {
    return op("focus", l, [&](FakeWindow& w) { w.activation_tokens.emplace_back(activation_token); });
  }
  Result<void> close_window(std::string_view l) override {
    if (!has_window(l)) return fail("no window");
    calls.push_back("close " + std::string(l));
    deliver(RunEventKind::CloseRequested, std::string(l));
    return {};
  }
  Result<bool> is_window_visible(std::string_view l) override {
    auto it = windows.find(l);
    if (it == windows.end() || refuses("is_visible")) return fail("no window");
    return it->second.geometry.visible;
  }
  Result<WindowGeometry> window_geometry(std::string_view l) override {
    auto it = windows.find(l);
    if (it == windows.end()) return fail("no window");
    return it->second.geometry;
  }
  Result<void> set_window_geometry(std::string_view l, const WindowGeometry& g, bool with_position) override {
    return op("geometry", l, [&](FakeWindow& w) {
      if (g.width > 0 && g.height > 0) w.geometry.width = g.width, w.geometry.height = g.height;
      w.geometry.maximized = g.maximized;
      if (with_position) w.geometry.x = g.x, w.geometry.y = g.y;
    });
  }
  std::vector<MonitorArea> monitors() override { return monitor_list; }
  bool places_windows() const override { return places; }
  Result<void> set_app_menu(std::vector<Submenu> appended, MenuHandler on_item) override {
    if (refuses("set_app_menu")) return fail("refused");
    calls.push_back("menu");
    app_menu = std::move(appended);
    menu_handler = std::move(on_item);
    return {};
  }
  Result<void> create_tray(TrayOptions options) override {
    if (refuses("create_tray")) return fail("refused");
    if (tray) return fail("a tray exists");
    calls.push_back("tray " + options.id);
    tray = std::move(options);
    return {};
  }
  // Whether a tray host has taken the tray icon (tray_shown).
  bool tray_host = false;
  bool tray_shown() const override { return tray.has_value() && tray_host; }
  // Activates an item as a click in the menu bar or the tray menu would.
  void activate_menu(const std::string& id) {
    if (menu_handler) menu_handler(app_, id);
  }
  void activate_tray(const std::string& id) {
    if (tray && tray->on_menu) tray->on_menu(app_, id);
  }
  Result<void> eval_script(std::string_view l, std::string_view s) override {
    return op("eval", l, [&](FakeWindow& w) { w.scripts.emplace_back(s); });
  }
  Result<void> load_url(std::string_view l, std::string_view u) override {
    return op("load", l, [&](FakeWindow& w) { w.loads.emplace_back(u), w.url = std::string(u); });
  }
  Result<void> reload(std::string_view l) override {
    return op("reload", l, [](FakeWindow& w) { ++w.reloads; });
  }
  Result<std::string> current_url(std::string_view l) override {
    auto it = windows.find(l);
    if (it == windows.end()) return fail("no window");
    return it->second.url;
  }
  // Every badge set through a window, in order ("badge" in `failing` refuses).
  std::vector<std::optional<std::uint32_t>> badges;
  Result<void> set_badge(std::string_view l, std::optional<std::uint32_t> count) override {
    return op("badge", l, [&](FakeWindow&) { badges.push_back(count); });
  }
  // Permission prompts waiting for the test to answer them, oldest first.
  struct AskedPermission {
    std::string label;
    PermissionPrompt prompt;
    PermissionPromptAnswer answer;
  };
  std::vector<AskedPermission> prompts;
  void ask_permission(std::string_view l, PermissionPrompt prompt, PermissionPromptAnswer answer) override {
    prompts.push_back({std::string(l), std::move(prompt), std::move(answer)});
  }
  std::vector<std::string> clipboard;
  void copy_to_clipboard(std::string_view text) override { clipboard.emplace_back(text); }

  // Channel messages sent to pages: window label, document number, message text.
  struct PageDelivery {
    std::string label;
    std::uint64_t page = 0;
    std::string message;
  };
  std::vector<PageDelivery> page_deliveries;
  void send_to_page(std::string_view label, std::uint64_t page, std::string_view message) override {
    page_deliveries.push_back({std::string(label), page, std::string(message)});
  }
  Result<void> end_web_process(std::string_view l) override {
    return op("end_web_process", l, [](FakeWindow&) {});
  }

 private:
  bool refuses(const std::string& name) const {
    for (const auto& f : failing) {
      if (f == name) return true;
    }
    return false;
  }
  template <class Fn>
  Result<void> op(const char* name, std::string_view label, Fn fn) {
    calls.push_back(std::string(name) + " " + std::string(label));
    auto it = windows.find(label);
    if (it == windows.end()) return fail("no window");
    if (refuses(name)) return fail("refused");
    fn(it->second);
    return {};
  }

  std::thread::id main_;
  App app_;
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  std::size_t posted_ = 0;
};

}  // namespace zel::test
