// Smoke-test mode: timed close and exit, armed only while the diagnostic log is open.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/diagnostic_log.hpp"
#include "shell/app.hpp"

namespace zel::app {

inline constexpr std::uint64_t kSmokeTimerCapSeconds = 600;

// Delay of a timer armed with `seconds`: never longer than ten minutes.
std::chrono::seconds smoke_delay(std::uint64_t seconds);

// Arms the close and exit timers from ZEL_SMOKE_CLOSE_AFTER_S and ZEL_SMOKE_EXIT_AFTER_S.
void start_smoke_timers(const App& app, const base::DiagnosticLog& log);

}  // namespace zel::app
