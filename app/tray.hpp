// The tray icon: the resident application's permanent handle, with "ZEL 열기" and "완전히 종료".
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "base/diagnostic_log.hpp"
#include "commands/notify_worker.hpp"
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

// Where no tray icon shows (no tray host on the desktop), a close that hides the main window
// leaves nothing on screen to bring it back: the first such close tells the user, in a
// notification of the client's own, how to open it again and how to quit. Once: the marker file,
// written when a notification server took the note, keeps later runs quiet too, since a resident
// client starts at every login and the answer does not change. Without a marker file, once a run.
struct HiddenWindowNotice {
  commands::NotificationService service;
  platform::NotificationIdentity identity;
  std::filesystem::path marker;
};

inline constexpr const char* kHiddenWindowNoticeTitle = "ZEL이 백그라운드에서 실행 중입니다";
inline constexpr const char* kHiddenWindowNoticeBody =
    "창을 닫아도 알림은 계속 받습니다. 창을 다시 열려면 앱 목록에서 ZEL을 다시 실행하세요. "
    "완전히 종료하려면 창에서 Ctrl+Q를 누르거나 ZEL 아이콘의 메뉴에서 ‘완전히 종료’를 고르세요.";

// The desktop's notification service under the client's identity; the marker in the config folder
// ($XDG_CONFIG_HOME/com.zelora.app/hidden-window-notice).
HiddenWindowNotice desktop_hidden_window_notice();

// On the calling thread: shows the note unless the marker says it was shown, then writes the
// marker. A missing server or a marker that cannot be written changes nothing else.
void show_hidden_window_notice(const HiddenWindowNotice& notice);

// `inner` (the resident handler), and after a close that it answered by hiding the main window
// while no tray icon shows (Shell::tray_shown), the note on one of the application's workers, at
// most once a run.
RunEventHandler with_hidden_window_notice(RunEventHandler inner, HiddenWindowNotice notice);

}  // namespace zel::app
