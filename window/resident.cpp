/*
 * Keeps the application running behind a hidden main window: a close request on it is vetoed and
 * turned into a hide, and a reopen event or a second launch reveals it again. The same run-event
 * handler feeds window geometry to the shared WindowStates on closes, moves, resizes and exit.
 * Once app.shared->quitting is set, the close is no longer vetoed.
 */
#include "window/resident.hpp"

namespace zel::window {

void reveal_main_window(const App& app, const std::string& activation_token) {
  Shell& shell = *app.shell;
  if (!shell.has_window(kMainWindow)) {
    return;
  }
  (void)shell.unminimize_window(kMainWindow);
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow, activation_token);
}

RunEventHandler make_run_event_handler(const window::PageTitleRef& /*title*/, const base::DiagnosticLog& log,
                                       const window::WindowStatesRef& states) {
  return [log, states](const App& app, RunEvent& event) {
    switch (event.kind) {
      case RunEventKind::CloseRequested:
        // The window may really close now: its geometry has to be taken while it exists.
        if (states) {
          states->take(*app.shell, event.window_label);
        }
        // Other windows, and the main one while quitting, are left to close; their geometry was
        // taken above but reaches the file only with a later save.
        if (event.window_label != kMainWindow || app.shared->quitting.load()) {
          return;
        }
        event.prevent_close = true;
        if (!app.shell->has_window(kMainWindow)) {
          return;
        }
        // Must come before the hide: save() goes through take_state(), which ignores a window that
        // is not visible.
        if (states) {
          (void)states->save(*app.shell);
        }
        (void)app.shell->hide_window(kMainWindow);
        base::log_event(log, "CLOSE_HIDDEN");
        return;
      case RunEventKind::Reopen:
        reveal_main_window(app);
        return;
      case RunEventKind::WindowMoved:
      case RunEventKind::WindowResized:
        if (states) {
          states->track(*app.shell, event);
        }
        return;
      case RunEventKind::SessionEnded:
        base::log_event(log, "SESSION_END");
        return;
      case RunEventKind::ExitRequested:
        // Once, on every way out (Shell::request_exit).
        if (states) {
          (void)states->save(*app.shell);
        }
        return;
      default:
        return;
    }
  };
}

SecondInstanceHandler make_second_instance_handler(const window::PageTitleRef& /*title*/,
                                                   const base::DiagnosticLog& log) {
  return [log](const App& app, const std::vector<std::string>& /*args*/, const std::string& /*cwd*/) {
    base::log_event(log, "SECOND_INSTANCE");
    reveal_main_window(app);
  };
}

}  // namespace zel::window
