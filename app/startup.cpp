#include "app/startup.hpp"

#include <cstdio>
#include <utility>

#include "app/resident.hpp"
#include "app/smoke.hpp"
#include "app/tray.hpp"
#include "commands/notify_worker.hpp"
#include "commands/system.hpp"
#include "commands/updater.hpp"
#include "commands/zel_app.hpp"
#include "commands/zel_push.hpp"
#include "config/app_config.hpp"
#include "platform/process.hpp"
#include "window/main_window.hpp"
#include "zel/build_settings.hpp"

namespace zel::app {

void log_start(const DiagnosticLog& log) {
  if (log.is_open()) log_event(log, "START version=" + std::string(config::app_config().identity.version));
  log_event(log, "channel=none");
}

AppBuilder make_app_builder(const window::PageTitleRef& title, const DiagnosticLog& log,
                            const platform::WindowStatesRef& states) {
  AppBuilder b;
  b.single_instance = make_second_instance_handler(title, log);
  b.registered.emplace_back("single-instance");
  b.command_groups.push_back(commands::opener_group(commands::system_opener()));
  b.registered.emplace_back("url-opener");
  const std::vector<std::string> login_args{"--hidden"};
  const config::Identity& id = config::app_config().identity;
  platform::LoginItem login_item =
      platform::login_item_for(build::kPlatformProfile, id.product_name, login_args);
  login_item.icon = std::string(id.identifier);
  b.command_groups.push_back(
      commands::zel_app_group({std::move(login_item), commands::desktop_notification_hooks()}));
  b.registered.emplace_back("zel-app");
  b.command_groups.push_back(commands::zel_push_group());
  b.registered.emplace_back("zel-push");
  b.login_item_args = login_args;
  b.registered.emplace_back("autostart");
  b.command_groups.push_back(
      commands::updater_group(commands::updater_operations(commands::client_update_settings())));
  b.registered.emplace_back("updater");
  b.command_groups.push_back(commands::process_group());
  b.registered.emplace_back("process");
  b.window_state_flags = platform::kKeptWindowState;
  b.registered.emplace_back("window-state");
  b.setup = [title, log, states](const App& app) -> Result<void> {
    if (auto built = window::build_main_window(app, title, log, states); !built) return built;
    if (auto tray = setup_tray(app, log, states); !tray) return tray;
    start_smoke_timers(app, log);
    return {};
  };
  b.registered.emplace_back("setup");
  return b;
}

int run_on(Shell& shell, const DiagnosticLog& log) {
  auto title = std::make_shared<window::PageTitle>();
  log_start(log);
  auto states = std::make_shared<platform::WindowStates>(platform::default_window_state_file(),
                                                         platform::kKeptWindowState);
  Result<int> status =
      shell.run(make_app_builder(title, log, states), make_run_event_handler(title, log, states));
  if (!status) {
    std::fprintf(stderr, "error while building ZEL: %s\n", status.error().c_str());
    return 101;
  }
  // A restart asked for by the page: the loop has ended, the same executable takes over.
  if (auto restarted = platform::exec_restart_if_requested(
          shell.args(), std::string(config::app_config().identity.identifier));
      !restarted) {
    std::fprintf(stderr, "restart failed: %s\n", restarted.error().c_str());
  }
  return status.value();
}

}  // namespace zel::app
