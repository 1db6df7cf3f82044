#include "app/smoke.hpp"

#include <algorithm>

#include "base/environment.hpp"

namespace zel::app {

std::chrono::seconds smoke_delay(std::uint64_t seconds) {
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kSmokeTimerCapSeconds)));
}

void start_smoke_timers(const App& app, const base::DiagnosticLog& log) {
  if (!log.is_open()) return;
  const auto now = std::chrono::steady_clock::now();
  if (auto close_after = base::env_whole_seconds("ZEL_SMOKE_CLOSE_AFTER_S")) {
    (void)app.shared->workers.start([app, at = now + smoke_delay(*close_after)](const std::stop_token& stop) {
      if (!base::sleep_until(stop, at) || !has_window(app, kMainWindow)) return;
      (void)close_window(app, kMainWindow);
    });
  }
  if (auto exit_after = base::env_whole_seconds("ZEL_SMOKE_EXIT_AFTER_S")) {
    (void)app.shared->workers.start(
        [app, log, at = now + smoke_delay(*exit_after)](const std::stop_token& stop) {
          if (!base::sleep_until(stop, at)) return;
          base::log_event(log, "EXIT_TIMER");
          request_exit(app, 0);
        });
  }
}

}  // namespace zel::app
