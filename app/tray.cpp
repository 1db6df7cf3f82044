#include "app/tray.hpp"

#include "app/wake_loop.hpp"
#include "window/resident.hpp"

namespace zel::app {

extern const unsigned char kTrayIconPng[];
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

}  // namespace zel::app
