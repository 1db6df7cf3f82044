/*
 * Wakes a hidden page by running a script in it at fixed times. start_wake_loop gives one worker
 * to run_wake_loop, which alternates a wait with wake_tick; the tick does its work on the main
 * thread, and its false ends the loop. wake_at_once sends the same script outside that rhythm.
 */
#include "app/wake_loop.hpp"

namespace zel::app {

bool wake_tick(const App& app) {
  // One trip to the main thread: the window cannot go between the query and the script.
  return on_main(app, [&app] {
    Shell& shell = *app.shell;
    if (!shell.has_window(kMainWindow)) {
      return false;
    }
    Result<bool> visible = shell.is_window_visible(kMainWindow);
    // A failed query skips the script but still returns true, so one error does not end the loop.
    if (visible && !visible.value()) {
      (void)shell.eval_script(kMainWindow, kWakeScript);
    }
    return true;
  });
}

void wake_at_once(const App& app) { (void)app.shell->eval_script(kMainWindow, kWakeScript); }

void run_wake_loop(const App& app, const std::function<bool(int tick)>& wait) {
  for (int tick = 1;; ++tick) {
    // The wait is tested first, so a stop ends the loop without another trip to the main thread.
    if (!wait(tick) || !wake_tick(app)) {
      return;
    }
  }
}

std::chrono::steady_clock::time_point wake_deadline(std::chrono::steady_clock::time_point start, int tick,
                                                    std::chrono::steady_clock::duration interval) {
  // With 45 seconds, tick 3 is due 135 seconds after the start, however late tick 2 finished.
  return start + tick * interval;
}

Result<void> start_wake_loop(const App& app, std::chrono::steady_clock::duration interval) {
  const auto start = std::chrono::steady_clock::now();
  return app.shared->workers.start([app, start, interval](const std::stop_token& stop) {
    run_wake_loop(app,
                  [&](int tick) { return base::sleep_until(stop, wake_deadline(start, tick, interval)); });
  });
}

}  // namespace zel::app
