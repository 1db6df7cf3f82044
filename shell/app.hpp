// The application handle that the shell passes to every handler, and the one way from another
// thread to the main thread, where every method of `Shell` runs. A thread that needs no answer
// posts one task (`app.shell->post`) that does all its window work there; one that needs an answer
// calls `on_main` once, with one function that does all of it and returns what it needs. Each trip
// costs a turn of the event loop, and the window may change between two of them. Code on the main
// thread calls `app.shell` directly.
#pragma once

#include <atomic>
#include <future>
#include <memory>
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

}  // namespace zel
