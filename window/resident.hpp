// Resident behaviour: closing the main window hides it; the window comes back on request.
#pragma once

#include "base/diagnostic_log.hpp"
#include "shell/app.hpp"
#include "window/shared_records.hpp"
#include "window/window_state.hpp"

namespace zel::window {

// Un-minimise, show and focus the main window; every step is tried, errors are ignored. The
// activation token is the one the request came with, if any (see Shell::focus_window). On the main
// thread only.
void reveal_main_window(const App& app, const std::string& activation_token = {});

// The run-event handler given to the event loop. With `states`, window geometry is tracked on moves
// and resizes and saved before the main window is hidden and when the application exits.
RunEventHandler make_run_event_handler(const window::PageTitleRef& title, const base::DiagnosticLog& log,
                                       const window::WindowStatesRef& states = {});

// The handler a second launch is handed over to.
SecondInstanceHandler make_second_instance_handler(const window::PageTitleRef& title,
                                                   const base::DiagnosticLog& log);

}  // namespace zel::window
