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

// "resident-open" reveals the main window; "resident-quit" exits with 0 the one way out
// (Shell::request_exit: quitting, the window state saved). Other ids: nothing.
MenuHandler make_tray_menu_handler();

// The tray step of the setup: builds the tray, writes TRAY_READY and starts the wake loop. A tray
// that cannot be built is the setup's error; then neither the record nor the loop happens.
Result<void> setup_tray(const App& app, const base::DiagnosticLog& log);

}  // namespace zel::app
