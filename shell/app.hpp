// The application handle that the shell passes to every handler, and the thread-safe operations on
// it: from the main thread they act at once, from any other thread they run on the main thread and
// wait for the answer.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "base/workers.hpp"
#include "shell/shell.hpp"

namespace zel {

// State shared by every copy of the handle for the life of the process.
struct AppShared {
  std::atomic<bool> quitting{false};
  // Every thread the application starts. The shell stops and joins them when its event loop has
  // ended, before it goes away.
  base::Workers workers;
};

struct App {
  Shell* shell = nullptr;
  std::shared_ptr<AppShared> shared;
};

// Runs `fn` on the main thread and returns its result; at once when already there.
template <class Fn>
auto on_main(const App& app, Fn fn) -> std::invoke_result_t<Fn> {
  using R = std::invoke_result_t<Fn>;
  if (app.shell->is_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto done = task->get_future();
  app.shell->post([task] { (*task)(); });
  return done.get();
}

inline constexpr const char* kMainWindow = "main";

Result<void> show_window(const App& app, const std::string& label);
Result<void> hide_window(const App& app, const std::string& label);
Result<void> unminimize_window(const App& app, const std::string& label);
Result<void> focus_window(const App& app, const std::string& label, const std::string& activation_token = {});
Result<void> close_window(const App& app, const std::string& label);
Result<bool> is_window_visible(const App& app, const std::string& label);
bool has_window(const App& app, const std::string& label);
Result<void> eval_script(const App& app, const std::string& label, const std::string& script);
Result<void> load_url(const App& app, const std::string& label, const std::string& url);
Result<void> reload(const App& app, const std::string& label);
Result<std::string> current_url(const App& app, const std::string& label);
void request_exit(const App& app, int code);

}  // namespace zel
