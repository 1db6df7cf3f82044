#include "app/smoke.hpp"

#include <algorithm>
#include <thread>

#include "base/environment.hpp"

namespace zel::app {

std::chrono::seconds smoke_delay(std::uint64_t seconds) {
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kSmokeTimerCapSeconds)));
}

void start_smoke_timers(const App& app, const base::DiagnosticLog& log) {
  if (!log.is_open()) return;
  if (auto close_after = base::env_whole_seconds("ZEL_SMOKE_CLOSE_AFTER_S")) {
    std::thread([app, delay = smoke_delay(*close_after)] {
      std::this_thread::sleep_for(delay);
      if (!has_window(app, kMainWindow)) return;
      (void)close_window(app, kMainWindow);
    }).detach();
  }
  if (auto exit_after = base::env_whole_seconds("ZEL_SMOKE_EXIT_AFTER_S")) {
    std::thread([app, log, delay = smoke_delay(*exit_after)] {
      std::this_thread::sleep_for(delay);
      base::log_event(log, "EXIT_TIMER");
      request_exit(app, 0);
    }).detach();
  }
}

}  // namespace zel::app
