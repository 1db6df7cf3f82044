// The start-up sequence: the log, the registrations in their fixed order, the setup step.
#pragma once

#include "app/diagnostic_log.hpp"
#include "platform/window_state.hpp"
#include "shell/shell.hpp"
#include "window/shared_records.hpp"

namespace zel::app {

// Writes the START and channel records.
void log_start(const DiagnosticLog& log);

// The builder with every facility registered, in order, and the setup step last. `states` is the
// window-state component (none: geometry is neither restored nor saved).
AppBuilder make_app_builder(const window::PageTitleRef& title, const DiagnosticLog& log,
                            const platform::WindowStatesRef& states = {});

// Runs the whole client on a shell; returns the process exit status.
int run_on(Shell& shell, const DiagnosticLog& log);

}  // namespace zel::app
