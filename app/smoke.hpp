// Smoke-test mode: timed close and exit and the navigation case, armed only while the diagnostic
// log is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/diagnostic_log.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

namespace zel::app {

inline constexpr std::uint64_t kSmokeTimerCapSeconds = 600;

// Delay of a timer armed with `seconds`: never longer than ten minutes.
std::chrono::seconds smoke_delay(std::uint64_t seconds);

// Arms the close and exit timers from ZEL_SMOKE_CLOSE_AFTER_S and ZEL_SMOKE_EXIT_AFTER_S.
void start_smoke_timers(const App& app, const base::DiagnosticLog& log);

// The navigation case (with ZEL_SMOKE_NAV_CASES set and the log open; nothing otherwise): once per
// process, on the first finished load of the target origin, a link to the external smoke address
// is clicked in the page. Called with each finished main-frame load's address.
std::function<void(const std::string& address)> smoke_nav_case(const App& app, const base::DiagnosticLog& log,
                                                               const url::Origin& target_origin);

// The script that clicks the link.
std::string nav_case_script();

}  // namespace zel::app
