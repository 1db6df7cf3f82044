// The tray icon: the resident application's permanent handle, with "ZEL 열기" and "완전히 종료".
#pragma once

#include <cstddef>
#include <span>

#include "base/diagnostic_log.hpp"
#include "shell/app.hpp"
#include "window/window_state.hpp"

namespace zel::app {

inline constexpr const char* kTrayOpenItem = "resident-open";
inline constexpr const char* kTrayQuitItem = "resident-quit";

// The embedded 32 x 32 RGBA PNG (icons/tray.png).
std::span<const unsigned char> tray_icon_png();

// "resident-open" reveals the main window; "resident-quit" sets Quitting, saves the window state
// (an error is ignored) and exits with 0. Other ids: nothing.
MenuHandler make_tray_menu_handler(const window::WindowStatesRef& states);

// The tray step of the setup: builds the tray, writes TRAY_READY and starts the wake loop. A tray
// that cannot be built is the setup's error; then neither the record nor the loop happens.
Result<void> setup_tray(const App& app, const base::DiagnosticLog& log,
                        const window::WindowStatesRef& states);

}  // namespace zel::app
