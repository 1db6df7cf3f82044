/*
 * Lets environment variables drive the client through a short unattended run. Two optional timers
 * wait on workers and post their effect to the shell, and a page-load callback injects a script
 * that clicks an outside link. The timers and the callback depend on the open log, so the
 * variables alone arm nothing.
 */
#include "app/smoke.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include "base/environment.hpp"
#include "zel/build_settings.hpp"

namespace zel::app {

std::chrono::seconds smoke_delay(std::uint64_t seconds) {
  // The cap comes before the cast, so no huge value can turn negative: 5 stays 5, while 601 and
  // UINT64_MAX both give 600.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kSmokeTimerCapSeconds)));
}

void start_smoke_timers(const App& app, const base::DiagnosticLog& log) {
  if (!log.is_open()) return;
  // Both deadlines count from this instant, so a worker that starts late does not lengthen the
  // delay.
  const auto now = std::chrono::steady_clock::now();
  if (auto close_after = base::env_whole_seconds("ZEL_SMOKE_CLOSE_AFTER_S")) {
    (void)app.shared->workers.start([app, at = now + smoke_delay(*close_after)](const std::stop_token& stop) {
      if (!base::sleep_until(stop, at)) return;
      app.shell->post([app] {
        // Asked when the posted task runs, since the window may have gone while the timer slept.
        if (app.shell->has_window(kMainWindow)) (void)app.shell->close_window(kMainWindow);
      });
    });
  }
  if (auto exit_after = base::env_whole_seconds("ZEL_SMOKE_EXIT_AFTER_S")) {
    (void)app.shared->workers.start(
        [app, log, at = now + smoke_delay(*exit_after)](const std::stop_token& stop) {
          if (!base::sleep_until(stop, at)) return;
          // Written before the exit is posted, so the record comes ahead of anything the exit sets
          // off.
          base::log_event(log, "EXIT_TIMER");
          app.shell->post([app] { app.shell->request_exit(0); });
        });
  }
}

std::string nav_case_script() {
  return "setTimeout(function () {\n"
         "  var a = document.createElement('a');\n"
         "  a.href = 'https://" +
         std::string(build::kSmokeExternalHost) +
         "/zel-smoke';\n"
         "  document.body.appendChild(a);\n"
         "  a.click();\n"
         "  a.remove();\n"
         "}, 500);";
}

std::function<void(const std::string&)> smoke_nav_case(const App& app, const base::DiagnosticLog& log,
                                                       const url::Origin& target_origin) {
  if (!log.is_open() || !base::env_present("ZEL_SMOKE_NAV_CASES")) return {};
  // Shared because a std::function copies its target: every copy of the callback must see the same
  // flag.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [app, done, target_origin](const std::string& address) {
    auto loaded = url::parse(address);
    if (!loaded || !(loaded->origin() == target_origin)) return;
    // Claimed after the origin check, so an unparsable address or another origin does not use up
    // the single run.
    if (done->exchange(true)) return;
    (void)app.shell->eval_script(kMainWindow, nav_case_script());
  };
}

}  // namespace zel::app
