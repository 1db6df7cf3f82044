// Healing the main window's page: a web content process that ended (a crash, the memory ceiling, a
// hang the client ended), a service that does not answer a load, and a machine that wakes.
//
// The window goes back through the boot page, whose probe leads to the service page the user was
// on (the last committed service address; the window's target when it showed nothing else), shown
// or hidden as it was, so that a hidden page keeps its notifications coming. Automatic recoveries
// are bounded: at most 3 in any 60 s; past that the boot page says the page stopped working and
// waits for the user's retry or reload, and for the machine's next wake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/diagnostic_log.hpp"
#include "shell/app.hpp"
#include "window/navigation.hpp"

namespace zel::window {

// What the boot page shows when it arrives: it connects, says the page stopped working, or says
// the service cannot be reached and tries again by itself.
enum class BootState { Connect, Stopped, Unreachable };

// The boot page's address that leads to the service address `to`, in `state`.
std::string boot_address(std::string_view to, BootState state);

// Automatic recoveries within their bound: at most kMax in any kSpan.
class RecoveryBudget {
 public:
  static constexpr std::size_t kMax = 3;
  static constexpr std::chrono::seconds kSpan{60};

  // Takes one recovery at `now`; false when the bound is reached (nothing is taken).
  bool spend(std::chrono::steady_clock::time_point now);
  // The user asked again (a reload, a retry after giving up): the bound starts afresh.
  void refill() { spent_.clear(); }

 private:
  std::deque<std::chrono::steady_clock::time_point> spent_;
};

// What the main window's healing keeps; touched on the main thread, and by the hang timer's thread
// through the lock.
struct PageHealth {
  std::mutex lock;
  RecoveryBudget budget;
  std::string last_service_url;  // the last committed service page's address
  bool gave_up = false;          // the boot page says the page stopped working
  bool responsive = true;
  std::uint64_t hang = 0;  // numbers the unresponsive spells, so a timer knows whether its spell lasts
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};
using PageHealthRef = std::shared_ptr<PageHealth>;

struct RecoveryContext {
  App app;
  PageHealthRef health;
  std::string target;  // where the boot page leads when no service page was committed
  NavigationPolicy policy;
  base::DiagnosticLog log;
  std::chrono::milliseconds hang_limit{30000};
};

// After the web process ended: where the window goes, the boot page in Connect (recover) or
// Stopped (give up) state. Pure but for the budget it spends.
struct AfterEnd {
  bool recover = false;
  std::string address;
};
AfterEnd decide_after_end(PageHealth& health, std::string_view target,
                          std::chrono::steady_clock::time_point now);

// The web view's handlers for the main window.
std::function<void(WebProcessEnd)> make_web_process_end_handler(RecoveryContext context);
std::function<void(bool responsive)> make_responsiveness_handler(RecoveryContext context);
// A service page that cannot be reached: the boot page's Unreachable state instead of the engine's
// error page. Other failures and other addresses keep the engine's own handling.
std::function<bool(const std::string& url, LoadFailure failure)> make_load_failure_handler(
    RecoveryContext context);

// A main-frame commit: a service page's address is where a recovery leads back to.
void note_committed(PageHealth& health, const std::string& address, const NavigationPolicy& policy);
// The user's reload: automatic recoveries are allowed afresh.
void note_user_reload(PageHealth& health);
// The machine woke, the network came back or the user reloads: a page given up is tried again
// through the boot page (true), whose process may be gone too. Main thread.
bool retry_given_up(const RecoveryContext& context);

}  // namespace zel::window
