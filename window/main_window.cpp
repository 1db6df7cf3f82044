/*
 * Assembles the main window in one pass: checks the target address, creates the records the
 * handlers share, fills a WindowOptions with scripts and handlers, then hands it to the shell. The
 * window opens the packaged boot page; the service address reaches it through the hand-over
 * script. Handlers get copies of their contexts, but the shared pointers inside lead to the same
 * state. Everything belongs in the options before create_window, which takes them by move;
 * geometry, showing and the menu need the created window and follow it.
 */
#include "window/main_window.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/environment.hpp"
#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "config/profile.hpp"
#include "platform/url_opener.hpp"
#include "platform/user_dirs.hpp"
#include "window/context_menu.hpp"
#include "window/download.hpp"
#include "window/init_scripts.hpp"
#include "window/menu.hpp"
#include "window/navigation.hpp"
#include "window/page_lifecycle.hpp"
#include "window/recovery.hpp"
#include "window/site_permissions.hpp"
#include "window/target.hpp"
#include "zel/build_settings.hpp"

namespace zel::window {

Result<url::Url> main_window_target() {
  const config::AppConfig& cfg = config::app_config();
  // Must come before front() below, which is undefined on an empty list.
  if (cfg.windows.empty()) return fail("no main window is configured");
  return resolve_target(base::env_text("ZEL_APP_URL"), cfg.windows.front().url, config::allowed_hosts(),
                        base::env_text("ZEL_VERCEL_BYPASS"));
}

Result<void> build_main_window(const App& app, PageTitleRef title, const base::DiagnosticLog& log,
                               const window::WindowStatesRef& states, PageBridge bridge,
                               std::function<void(const std::string& address)> on_page_loaded,
                               RecoveryContext* recovery_out) {
  const config::AppConfig& cfg = config::app_config();
  // Ends the process instead of returning an error, unlike a refused ZEL_APP_URL below: the
  // entry's own address is the default target, so without an external one there is nothing to fall
  // back on.
  if (cfg.windows.empty() || cfg.windows.front().url_kind != config::WindowUrlKind::External) {
    std::fprintf(stderr, "main window must have an external default URL\n");
    std::abort();
  }
  const config::WindowEntry& entry = cfg.windows.front();
  const auto hosts = config::allowed_hosts();
  Result<url::Url> target = main_window_target();
  if (!target) return fail("ZEL_APP_URL rejected: " + target.error());

  MainWindowRecords records{std::make_shared<CurrentUrl>(), std::move(title),
                            std::make_shared<ExternalOpenGuard>(), target.value()};
  // The boot page is the first load, so the record names it until an allowed main-frame navigation
  // replaces it.
  records.current_url->url = config::boot_page_address();

  WindowOptions options;
  options.entry = entry;
  // options.entry is a copy, so turning it into a packaged page here leaves the shared
  // configuration external, as main_window_target needs it.
  options.entry.url_kind = config::WindowUrlKind::App;
  options.entry.url = "index.html";
  options.entry.create = true;
  options.init_scripts.push_back(boot_handover_script(build::kAssetScheme, records.target.href(), hosts));
  options.init_scripts.push_back(
      app_descriptor_script(hosts, cfg.identity.version, descriptor_platform(config::kProfile)));

  // Navigation, new-window and context-item handlers share one guard through this context. If a
  // page asks for the same outside address as a navigation and, 1 s later, as a new window, the
  // second is dropped, since 1000 ms is under the 1500 ms limit.
  NavigationContext navigation{
      app, default_navigation_policy(), records.current_url, records.external_open_guard, platform::open_url,
      log};
  options.handlers.on_navigation = make_navigation_handler(navigation);
  options.handlers.on_new_window = make_new_window_handler(navigation);
  options.handlers.on_frame_rules_failed = make_frame_rules_failure_handler(log);
  options.handlers.on_context_menu = make_context_menu_handler(log);
  options.handlers.on_context_item = make_context_item_handler(navigation);
  options.handlers.on_permission =
      make_permission_handler({app, default_navigation_policy(), default_permission_store(), log});
  PageLifecycleContext lifecycle{app, records.current_url, records.page_title, log,
                                 std::move(on_page_loaded)};
  RecoveryContext recovery{app, std::make_shared<PageHealth>(), records.target.href(),
                           default_navigation_policy(), log};
  // Health is updated before the lifecycle handler runs, so whatever that handler sets off already
  // sees the committed address noted.
  options.handlers.on_page_load = [health = recovery.health, policy = recovery.policy,
                                   lifecycle = make_page_load_handler(lifecycle)](const std::string& address,
                                                                                  LoadEvent event) {
    if (event == LoadEvent::Committed) note_committed(*health, address, policy);
    lifecycle(address, event);
  };
  options.handlers.on_web_process_ended = make_web_process_end_handler(recovery);
  options.handlers.on_responsiveness = make_responsiveness_handler(recovery);
  options.handlers.on_load_failed = make_load_failure_handler(recovery);
  options.handlers.on_title_changed = make_title_handler(lifecycle);
  DownloadHandlers downloads =
      make_download_handlers(platform::downloads_folder, default_navigation_policy(), log);
  options.handlers.on_download_start = std::move(downloads.on_download_start);
  options.handlers.on_download = std::move(downloads.on_download);
  options.handlers.on_download_finished = std::move(downloads.on_download_finished);
  options.bridge = std::move(bridge);

  // Created hidden and shown once the saved geometry is on it: no jump from the default place, and
  // no flash for "--hidden".
  const bool show = options.entry.visible && !base::has_hidden_flag(app.shell->args());
  // The configured visibility must already be kept in show; clearing it earlier would leave the
  // window hidden for good.
  options.entry.visible = false;
  // A failed creation returns here, so recovery_out stays untouched and no menu is installed.
  if (auto created = app.shell->create_window(std::move(options)); !created) return created;
  if (states) states->restore(*app.shell, kMainWindow);
  if (show) (void)app.shell->show_window(kMainWindow);
  if (recovery_out) *recovery_out = recovery;
  // The menu's reload is noted in the same health the recovery handlers use, then retry_given_up
  // decides: true means it has dealt with the reload, false lets the menu do its native one.
  return install_app_menu(app, [recovery] {
    note_user_reload(*recovery.health);
    return retry_given_up(recovery);
  });
}

}  // namespace zel::window
