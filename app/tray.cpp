/*
 * Puts up the tray icon with its menu, and tells the user how to get back where no icon shows. On
 * the setup path setup_tray builds the icon and then starts the wake loop. On the close path
 * with_hidden_window_notice wraps the event handler and hands the note to a worker, where a marker
 * file decides whether it is still due.
 */
#include "app/tray.hpp"

#include <system_error>
#include <utility>

#include "app/wake_loop.hpp"
#include "base/files.hpp"
#include "platform/app_dirs.hpp"
#include "window/resident.hpp"

namespace zel::app {

extern const unsigned char kTrayIconPng[];
// The size travels separately because the array is declared without a bound, so sizeof cannot give
// it here.
extern const std::size_t kTrayIconPngSize;

std::span<const unsigned char> tray_icon_png() { return {kTrayIconPng, kTrayIconPngSize}; }

MenuHandler make_tray_menu_handler() {
  return [](const App& app, const std::string& id) {
    if (id == kTrayOpenItem) {
      window::reveal_main_window(app);
    } else if (id == kTrayQuitItem) {
      // The window state is saved on the way out, as on every other (Shell::request_exit).
      app.shell->request_exit(0);
    }
  };
}

Result<void> setup_tray(const App& app, const base::DiagnosticLog& log) {
  TrayOptions options;
  options.id = "zel";
  options.icon_png = tray_icon_png();
  options.tooltip = "ZEL";
  // The ids are what the menu handler compares; the labels are only for display.
  options.menu = {MenuItem{kTrayOpenItem, "ZEL 열기", "", true},
                  MenuItem{kTrayQuitItem, "완전히 종료", "", true}};
  options.on_menu = make_tray_menu_handler();
  if (auto built = app.shell->create_tray(std::move(options)); !built) {
    return built;
  }
  base::log_event(log, "TRAY_READY");
  // Without the loop a hidden page only misses its wake-ups: not a reason to stop the start.
  (void)start_wake_loop(app);
  return {};
}

HiddenWindowNotice desktop_hidden_window_notice() {
  commands::NotificationWorkerSetup setup = commands::desktop_notification_setup();
  HiddenWindowNotice notice{std::move(setup.service), std::move(setup.identity), {}};
  // Without a config folder the marker stays empty, which show_hidden_window_notice takes as
  // "cannot remember".
  if (auto config = platform::app_config_dir()) notice.marker = *config / "hidden-window-notice";
  return notice;
}

void show_hidden_window_notice(const HiddenWindowNotice& notice) {
  std::error_code error;
  // The error_code form does not throw: a lookup that fails counts as no marker, and the note is
  // shown.
  if (!notice.marker.empty() && std::filesystem::exists(notice.marker, error)) return;
  (void)notice.service.set_identity(notice.identity);
  Result<platform::NotificationReply> shown =
      notice.service.deliver({kHiddenWindowNoticeTitle, kHiddenWindowNoticeBody}, false, {});
  // An undelivered note writes no marker, so a later run can try again.
  if (!shown || notice.marker.empty()) return;
  // replace_file needs the folder to exist. An error here is ignored, since the write below then
  // fails too.
  std::filesystem::create_directories(notice.marker.parent_path(), error);
  (void)base::replace_file(notice.marker, "", 0600);
}

RunEventHandler with_hidden_window_notice(RunEventHandler inner, HiddenWindowNotice notice) {
  auto shared = std::make_shared<const HiddenWindowNotice>(std::move(notice));
  auto told = std::make_shared<bool>(false);  // main thread only
  return [inner = std::move(inner), shared, told](const App& app, RunEvent& event) {
    // Has to run first: the prevent_close tested below is its answer to the close.
    if (inner) inner(app, event);
    if (event.kind != RunEventKind::CloseRequested || event.window_label != kMainWindow ||
        !event.prevent_close || *told || app.shared->quitting.load()) {
      return;
    }
    Result<bool> visible = app.shell->is_window_visible(kMainWindow);
    // A failed query counts as a visible window. `told` is still unset on this return, so a later
    // close can bring the note.
    if (!visible || visible.value() || app.shell->tray_shown()) return;
    *told = true;
    (void)app.shared->workers.start([shared](const std::stop_token&) { show_hidden_window_notice(*shared); });
  };
}

}  // namespace zel::app
