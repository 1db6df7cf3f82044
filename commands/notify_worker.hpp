// The notification worker behind `notify_desktop`: one task per notification on the application's
// workers (base/workers.hpp) that shows it and, while fewer than four workers are alive, waits for
// the user's click and then brings the main window to the notification's page; quitting stops the
// wait. Also the hooks that plug workers and the notification settings into the "zel-app" group.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "commands/notify.hpp"
#include "platform/notifications.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

namespace zel::commands {

// A worker waits for a click only when fewer than this many workers were alive as it started.
inline constexpr unsigned kMaxWaitingWorkers = 4;

// The notification service as a worker uses it: the desktop's in the client, a recording one in
// tests.
struct NotificationService {
  std::function<Result<void>(const platform::NotificationIdentity& identity)> set_identity;
  std::function<Result<platform::NotificationReply>(const platform::DesktopNotification& notification,
                                                    bool wait, const std::stop_token& stop)>
      deliver;
};

NotificationService desktop_notification_service();

// Workers started and not yet ended in this process, waiting or not.
std::atomic<unsigned>& live_notification_workers();

// What every worker of the process shares.
struct NotificationWorkerSetup {
  NotificationService service;
  platform::NotificationIdentity identity;   // product name, bundle identifier
  std::array<std::string, 2> service_hosts;  // production, staging
  std::atomic<unsigned>* live = &live_notification_workers();
};

NotificationWorkerSetup desktop_notification_setup();

// The address a click may open: `href` (checked again) resolved against `current`, the main window's
// address, which must be an https page on one of the service hosts with no port of its own; the
// result must keep that origin. Nothing otherwise, the packaged boot page included.
std::optional<url::Url> click_target(std::string_view current, std::string_view href,
                                     const std::array<std::string, 2>& service_hosts);

// A click on a notification, from any thread, in one wait for the main thread: there it reads the
// main window's address and, when `click_target` gives an address, reveals the window (with the
// click's activation token) and loads it. Returns that address.
std::optional<std::string> follow_notification_click(const App& app, std::string_view href,
                                                     const std::array<std::string, 2>& service_hosts,
                                                     const std::string& activation_token = {});

// One worker's whole life, on the calling thread: set the identity (refusal ignored), count itself
// in, show the notification (waiting for the user when fewer than kMaxWaitingWorkers were alive
// before), follow a click, count itself out. Never fails and never throws: the page has its answer.
void run_notification_worker(const App& app, const NotificationRequest& request,
                             const NotificationWorkerSetup& setup, const std::stop_token& stop = {});

// Runs a worker on one of the application's workers (a stop ends its wait); fails only when none
// can be started.
Result<void> start_notification_worker(const App& app, NotificationRequest request,
                                       std::shared_ptr<const NotificationWorkerSetup> setup);

// The "zel-app" hooks: workers over `setup`, and `open_settings` for the settings command.
NotificationHooks notification_hooks(std::shared_ptr<const NotificationWorkerSetup> setup,
                                     std::function<Result<void>()> open_settings);

// The client's hooks: the desktop notification service and the settings of the build's platform
// profile for the embedded bundle identifier.
NotificationHooks desktop_notification_hooks();

}  // namespace zel::commands
