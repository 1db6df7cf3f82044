/*
 * Delivers desktop notifications on worker tasks and turns a click into a page load in the main
 * window. The hooks hold one shared setup; each show request starts a task that delivers the
 * notification and, on a click, goes to the main thread to check the target, reveal the window and
 * load the address. A process-wide atomic count of live workers decides which of them may block
 * for the click. The caller only learns whether the task started, since later failures stay inside
 * the worker.
 */
#include "commands/notify_worker.hpp"

#include <system_error>
#include <utility>

#include "config/app_config.hpp"
#include "config/profile.hpp"
#include "platform/notification_settings.hpp"
#include "window/resident.hpp"
#include "zel/build_settings.hpp"

namespace zel::commands {

namespace {

// Counts the worker in on construction and out on destruction, so that every way out of a worker,
// an exception included, counts it out exactly once.
class LiveWorker {
 public:
  // fetch_add returns the count before the increment, so simultaneous starters each get a
  // different number. With three workers alive, the next one stores 3 and may wait; the one after
  // it stores 4 and may not. The value stays fixed even when other workers end.
  explicit LiveWorker(std::atomic<unsigned>& live) : live_(live), before_(live.fetch_add(1)) {}
  ~LiveWorker() {
    live_.fetch_sub(1);
    // Wakes threads blocked in an atomic wait on this counter; the decrement must come first, or
    // they could read the old count and sleep on.
    live_.notify_all();
  }
  LiveWorker(const LiveWorker&) = delete;
  LiveWorker& operator=(const LiveWorker&) = delete;

  // Whether this worker may wait for the user: the test and the increment are one atomic step.
  bool may_wait() const { return before_ < kMaxWaitingWorkers; }

 private:
  std::atomic<unsigned>& live_;
  const unsigned before_;
};

}  // namespace

NotificationService desktop_notification_service() {
  return {platform::set_notification_identity, platform::deliver_notification};
}

std::atomic<unsigned>& live_notification_workers() {
  static std::atomic<unsigned> live{0};
  return live;
}

NotificationWorkerSetup desktop_notification_setup() {
  const config::Identity& id = config::app_config().identity;
  NotificationWorkerSetup setup;
  setup.service = desktop_notification_service();
  setup.identity = {std::string(id.product_name), std::string(id.identifier)};
  setup.service_hosts = config::allowed_hosts();
  return setup;
}

std::optional<url::Url> click_target(std::string_view current, std::string_view href,
                                     const std::array<std::string, 2>& service_hosts) {
  if (!href_acceptable(href)) return std::nullopt;
  std::optional<url::Url> page = url::parse(current);
  if (!page || page->scheme() != "https" || !page->has_host() || page->port_number()) return std::nullopt;
  const std::string host = page->hostname();
  // Exact comparison, so a subdomain of a service host does not match.
  if (host != service_hosts[0] && host != service_hosts[1]) return std::nullopt;
  // A relative href such as "/a" takes its scheme and host from the page; the origin comparison
  // then refuses anything that resolved elsewhere.
  std::optional<url::Url> target = url::parse(href, &*page);
  if (!target || !(target->origin() == page->origin())) return std::nullopt;
  return target;
}

std::optional<std::string> follow_notification_click(const App& app, std::string_view href,
                                                     const std::array<std::string, 2>& service_hosts,
                                                     const std::string& activation_token) {
  // Refuses a bad href before paying for a trip to the main thread; click_target repeats the test
  // for its other callers.
  if (!href_acceptable(href)) return std::nullopt;
  // One trip to the main thread: the window cannot change between the address read and the load.
  return on_main(app, [&]() -> std::optional<std::string> {
    Shell& shell = *app.shell;
    if (!shell.has_window(kMainWindow)) return std::nullopt;
    Result<std::string> current = shell.current_url(kMainWindow);
    if (!current) return std::nullopt;
    std::optional<url::Url> target = click_target(current.value(), href, service_hosts);
    if (!target) return std::nullopt;
    std::string address = target->href();
    window::reveal_main_window(app, activation_token);
    (void)shell.load_url(kMainWindow, address);
    // Names the address that was requested; the load's own result is dropped, so this does not
    // prove that it succeeded.
    return address;
  });
}

void run_notification_worker(const App& app, const NotificationRequest& request,
                             const NotificationWorkerSetup& setup, const std::stop_token& stop) {
  try {
    (void)setup.service.set_identity(setup.identity);
    // Lives until the end of the try block, so the worker still counts while it waits and while it
    // follows the click.
    LiveWorker worker(*setup.live);
    Result<platform::NotificationReply> reply =
        setup.service.deliver({request.title, request.body}, worker.may_wait(), stop);
    if (reply && reply.value().response == platform::NotificationResponse::Clicked) {
      (void)follow_notification_click(app, request.href, setup.service_hosts, reply.value().activation_token);
    }
  } catch (...) {
    // A failure in here has nobody to tell: the page was answered when the worker started.
  }
}

Result<void> start_notification_worker(const App& app, NotificationRequest request,
                                       std::shared_ptr<const NotificationWorkerSetup> setup) {
  // The task owns copies of all it needs, because it can outlive this call; the shared pointer
  // keeps the setup alive until the task is gone.
  return app.shared->workers.start(
      [app, request = std::move(request), setup = std::move(setup)](const std::stop_token& stop) {
        run_notification_worker(app, request, *setup, stop);
      });
}

NotificationHooks notification_hooks(std::shared_ptr<const NotificationWorkerSetup> setup,
                                     std::function<Result<void>()> open_settings) {
  NotificationHooks hooks;
  hooks.show = [setup = std::move(setup)](const App& app, NotificationRequest request) {
    // Copies the pointer instead of moving it, as the hook may be called again.
    return start_notification_worker(app, std::move(request), setup);
  };
  hooks.open_settings = std::move(open_settings);
  return hooks;
}

NotificationHooks desktop_notification_hooks() {
  return notification_hooks(std::make_shared<const NotificationWorkerSetup>(desktop_notification_setup()),
                            [] {
                              return platform::open_notification_settings(
                                  config::kProfile, config::app_config().identity.identifier);
                            });
}

}  // namespace zel::commands
