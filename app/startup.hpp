// The start-up sequence: the log, the registrations in their fixed order, the setup step.
#pragma once

#include "base/diagnostic_log.hpp"
#include "commands/command.hpp"
#include "shell/shell.hpp"
#include "window/shared_records.hpp"
#include "window/window_state.hpp"

namespace zel::app {

// Writes the START and channel records.
void log_start(const base::DiagnosticLog& log);

// What start at login launches the client with.
inline const std::vector<std::string> kLoginItemArgs{"--hidden"};

// The command groups a page may call ("plugin:<name>|<command>"), in the order they are searched.
std::vector<CommandGroup> page_command_groups();

// The builder: single instance, and the setup step that builds the main window with its bridge, the
// tray and the smoke timers. `states` is the window-state component (none: geometry is neither
// restored nor saved).
AppBuilder make_app_builder(const window::PageTitleRef& title, const base::DiagnosticLog& log,
                            const window::WindowStatesRef& states = {});

// Completes or undoes an install that a crash cut short. Run first, before anything runs from the
// application folder; problems go to standard error and never stop the start.
void settle_interrupted_update();

// Runs the whole client on a shell; returns the process exit status.
int run_on(Shell& shell, const base::DiagnosticLog& log);

}  // namespace zel::app
