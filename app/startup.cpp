/*
 * Assembles the client from its parts and runs it until the shell's loop ends. run_on writes the
 * start records, checks the target address, then gives the shell a builder and an event handler
 * that share one title record and one window-state record. The builder's setup step makes the
 * window, then the wake signals, the tray and the smoke timers; an error from the window or the
 * tray ends it there. settle_interrupted_update stands apart and has to be called before run_on.
 */
#include "app/startup.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/smoke.hpp"
#include "app/tray.hpp"
#include "app/wake_loop.hpp"
#include "commands/bridge.hpp"
#include "commands/notify_worker.hpp"
#include "commands/system.hpp"
#include "commands/updater.hpp"
#include "commands/zel_app.hpp"
#include "commands/zel_push.hpp"
#include "config/app_config.hpp"
#include "config/profile.hpp"
#include "platform/process.hpp"
#include "platform/wake_signals.hpp"
#include "platform/web_sandbox.hpp"
#include "updater/updater.hpp"
#include "window/main_window.hpp"
#include "window/resident.hpp"
#include "zel/build_settings.hpp"

namespace zel::app {

void log_start(const base::DiagnosticLog& log) {
  // The check saves building the text when there is no log; log_event ignores an empty handle
  // itself, so the second record needs none.
  if (log.is_open())
    base::log_event(log, "START version=" + std::string(config::app_config().identity.version));
  base::log_event(log, "channel=none");
}

std::vector<CommandGroup> page_command_groups() {
  std::vector<CommandGroup> groups;
  groups.push_back(commands::opener_group(commands::system_opener()));
  const config::Identity& id = config::app_config().identity;
  platform::LoginItem login_item =
      platform::login_item_for(config::kProfile, id.product_name, kLoginItemArgs);
  // Has to be set before the item is moved into its group on the next line.
  login_item.icon = std::string(id.identifier);
  groups.push_back(commands::zel_app_group({std::move(login_item), commands::desktop_notification_hooks()}));
  groups.push_back(commands::zel_push_group());
  groups.push_back(commands::updater_group(commands::updater_operations(commands::client_update_settings())));
  groups.push_back(commands::process_group());
  return groups;
}

// Said once the start has succeeded: a start that fails says only why it failed.
void report_web_sandbox_off(const base::DiagnosticLog& log, const std::string& reason) {
  // The client still runs; the user and a bug report should know its pages are not contained.
  base::log_event(log, "SANDBOX_OFF reason=" + reason);
  // log_event writes nothing without an open log, so standard error is what carries the reason in
  // an ordinary run.
  std::fprintf(stderr, "zelora: web content runs without its sandbox: %s\n", reason.c_str());
}

AppBuilder make_app_builder(const window::PageTitleRef& title, const base::DiagnosticLog& log,
                            const window::WindowStatesRef& states) {
  AppBuilder b;
  b.single_instance = window::make_second_instance_handler(title, log);
  // One slot for two closures: the sandbox step below writes the refusal and the setup step reads
  // it. Both copy the pointer, so they see the same optional even after this function has
  // returned.
  auto sandbox_refusal = std::make_shared<std::optional<std::string>>();
  b.sandbox_web_content = [sandbox_refusal] {
    *sandbox_refusal = platform::sandbox_refusal(platform::probe_sandbox_facts());
    // No refusal text means true, the sandbox can be used.
    return !sandbox_refusal->has_value();
  };
  b.setup = [title, log, states, sandbox_refusal](const App& app) -> Result<void> {
    PageBridge bridge = commands::make_page_bridge(app, page_command_groups());
    Result<url::Url> target = window::main_window_target();
    // A target that fails here only drops the navigation case: the window is still built, with an
    // empty callback.
    auto on_loaded = target ? smoke_nav_case(app, log, target.value().origin()) : nullptr;
    // build_main_window gets its address and the wake handler takes a copy, so the handler has to
    // be registered after the window is built.
    window::RecoveryContext recovery;
    if (auto built = window::build_main_window(app, title, log, states, std::move(bridge),
                                               std::move(on_loaded), &recovery);
        !built)
      return built;
    // After a suspend or without the network the page missed its timers, and a page given up may
    // live again: both hear of it at once.
    platform::watch_wake_signals([app, recovery, log](std::string_view reason) {
      base::log_event(log, "WAKE reason=" + std::string(reason));
      wake_at_once(app);
      window::retry_given_up(recovery);
    });
    // A tray error leaves before the smoke timers are armed and before the missing sandbox is
    // reported.
    if (auto tray = setup_tray(app, log); !tray) return tray;
    start_smoke_timers(app, log);
    // One star reaches the shared optional, which is tested here; the second reads the reason it
    // holds.
    if (*sandbox_refusal) report_web_sandbox_off(log, **sandbox_refusal);
    return {};
  };
  return b;
}

void settle_interrupted_update() {
  // A failure is printed and otherwise dropped, so the caller carries on with the start either
  // way.
  if (auto recovered = updater::recover_at_start(commands::client_update_settings()); !recovered) {
    std::fprintf(stderr, "update recovery failed: %s\n", recovered.error().c_str());
  }
}

int run_on(Shell& shell, const base::DiagnosticLog& log) {
  auto title = std::make_shared<window::PageTitle>();
  // Comes before the address check, so that a refused start still leaves its records in an open
  // log.
  log_start(log);
  // A refused override ends the start before anything is shown or registered.
  if (Result<url::Url> target = window::main_window_target(); !target) {
    std::fprintf(stderr, "ZEL_APP_URL rejected: %s\n", target.error().c_str());
    return 2;
  }
  auto states =
      std::make_shared<window::WindowStates>(window::default_window_state_file(), window::kKeptWindowState);
  // The resident handler is wrapped, not replaced: it answers each event first, and the notice
  // then looks at that answer. The call gives its status once the loop has ended, so what follows
  // runs after the client's working life.
  Result<int> status = shell.run(make_app_builder(title, log, states),
                                 with_hidden_window_notice(window::make_run_event_handler(title, log, states),
                                                           desktop_hidden_window_notice()));
  // Returning here skips the restart step, so a run that failed is not started again by it.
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
  // A successful exec replaces the process and does not come back. This line is reached when no
  // restart was asked for or when it failed, and a failed one still exits with the loop's own
  // status.
  return status.value();
}

}  // namespace zel::app
