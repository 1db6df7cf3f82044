// Construction of the one content window, "main", on the packaged boot page.
#pragma once

#include <string>

#include "base/diagnostic_log.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"
#include "window/recovery.hpp"
#include "window/shared_records.hpp"
#include "window/window_state.hpp"

namespace zel::window {

// What the main window's handlers share, created once by `build_main_window`.
struct MainWindowRecords {
  CurrentUrlRef current_url;
  PageTitleRef page_title;
  ExternalOpenGuardRef external_open_guard;
  url::Url target;
};

// The service address the main window goes to: the configured one, or ZEL_APP_URL's when the
// override is admitted; the refusal's reason otherwise.
Result<url::Url> main_window_target();

// Resolves and checks the target (failing when it is refused), creates the window with its scripts, handlers
// and page bridge, restores its geometry (with `states`), shows it unless "--hidden" was given, and installs
// the application menu. `recovery`, when given, receives what the page's healing shares (for the
// machine's wake).
Result<void> build_main_window(const App& app, PageTitleRef title, const base::DiagnosticLog& log,
                               const window::WindowStatesRef& states = {}, PageBridge bridge = {},
                               std::function<void(const std::string& address)> on_page_loaded = {},
                               RecoveryContext* recovery = nullptr);

}  // namespace zel::window
