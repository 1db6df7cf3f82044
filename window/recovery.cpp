/*
 * Brings the main window back when its web process ends, its page hangs or a service page cannot
 * be reached, by way of the boot page and the address to return to. The handlers share one
 * PageHealth: commits record where to go back, process ends spend the budget, and responsiveness
 * reports number the spells that a hang timer checks. Its lock is released before the shell is
 * called. Loads decided inside an engine callback are posted, while retry_given_up() loads
 * directly.
 */
#include "window/recovery.hpp"

#include <utility>

#include "base/workers.hpp"
#include "config/assets.hpp"
#include "url/url.hpp"

namespace zel::window {

namespace {

std::string_view reason_name(WebProcessEnd reason) {
  switch (reason) {
    case WebProcessEnd::Crashed:
      return "crashed";
    case WebProcessEnd::ExceededMemory:
      return "memory";
    case WebProcessEnd::EndedByClient:
      return "ended";
  }
  return "crashed";
}

// Callers hold health.lock, since note_committed() may replace the string; the result is a copy
// that outlives the lock.
std::string leads_to(PageHealth& health, std::string_view target) {
  return health.last_service_url.empty() ? std::string(target) : health.last_service_url;
}

}  // namespace

std::string boot_address(std::string_view to, BootState state) {
  std::vector<std::pair<std::string, std::string>> query{{"to", std::string(to)}};
  if (state == BootState::Stopped) query.emplace_back("state", "stopped");
  if (state == BootState::Unreachable) query.emplace_back("state", "unreachable");
  return config::boot_page_address() + "?" + url::form_urlencode(query);
}

// Times are pushed in order, so the oldest is at the front. With recoveries at 0, 10 and 20 s, a
// call at 59 s is refused and leaves no entry; at 60 s the first has aged out (60 - 0 >= 60) and
// the call succeeds.
bool RecoveryBudget::spend(std::chrono::steady_clock::time_point now) {
  while (!spent_.empty() && now - spent_.front() >= kSpan) spent_.pop_front();
  if (spent_.size() >= kMax) return false;
  spent_.push_back(now);
  return true;
}

AfterEnd decide_after_end(PageHealth& health, std::string_view target,
                          std::chrono::steady_clock::time_point now) {
  const std::string to = leads_to(health, target);
  // The next process starts out as responsive; left false, its first unresponsive report would
  // look like no change and the responsiveness handler would drop it.
  health.responsive = true;
  ++health.hang;  // a hang timer still running is for a process that is gone
  if (health.budget.spend(now)) {
    health.gave_up = false;
    return {true, boot_address(to, BootState::Connect)};
  }
  health.gave_up = true;
  return {false, boot_address(to, BootState::Stopped)};
}

void note_committed(PageHealth& health, const std::string& address, const NavigationPolicy& policy) {
  const std::optional<url::Url> parsed = url::parse(address);
  // The boot page is allowed too, but it is not a service page.
  if (!parsed || parsed->scheme() != "https" ||
      classify_navigation(*parsed, policy) != NavigationDecision::Allow)
    return;
  std::lock_guard<std::mutex> hold(health.lock);
  health.last_service_url = address;
  // The budget stays as spent: a page that commits and then crashes again still counts towards the
  // limit.
  health.gave_up = false;
}

void note_user_reload(PageHealth& health) {
  std::lock_guard<std::mutex> hold(health.lock);
  health.budget.refill();
}

std::function<void(WebProcessEnd)> make_web_process_end_handler(RecoveryContext c) {
  return [c = std::move(c)](WebProcessEnd reason) {
    base::log_event(c.log, "WEB_PROCESS_ENDED reason=" + std::string(reason_name(reason)));
    AfterEnd after;
    {
      std::lock_guard<std::mutex> hold(c.health->lock);
      // A page given up whose boot page ended too stays as it is: no loop without the user.
      if (c.health->gave_up) {
        base::log_event(c.log, "RECOVER_GIVE_UP");
        return;
      }
      after = decide_after_end(*c.health, c.target, c.health->now());
    }
    base::log_event(c.log, after.recover ? "RECOVER" : "RECOVER_GIVE_UP");
    // After the engine's own handling of the end: the next load starts a new web process.
    c.app.shell->post([app = c.app, address = std::move(after.address)] {
      (void)app.shell->load_url(kMainWindow, address);
    });
  };
}

std::function<void(bool)> make_responsiveness_handler(RecoveryContext c) {
  return [c = std::move(c)](bool responsive) {
    std::uint64_t spell = 0;
    {
      std::lock_guard<std::mutex> hold(c.health->lock);
      if (responsive == c.health->responsive) return;
      c.health->responsive = responsive;
      // Counts changes in both directions. A page that hangs (1), answers (2) and hangs again (3)
      // leaves the first timer holding 1 against 3, so only the newer timer can end the process.
      spell = ++c.health->hang;
    }
    base::log_event(c.log, responsive ? "PAGE_RESPONSIVE" : "PAGE_UNRESPONSIVE");
    if (responsive) return;
    const auto deadline = std::chrono::steady_clock::now() + c.hang_limit;
    // Ended only when the same spell lasts the whole limit: a page that answers meanwhile stays.
    (void)c.app.shared->workers.start([c, spell, deadline](const std::stop_token& stop) {
      if (!base::sleep_until(stop, deadline)) return;
      // The check runs in the posted task, not in the worker, so an answer handled before the
      // task's turn still saves the page.
      c.app.shell->post([c, spell] {
        {
          std::lock_guard<std::mutex> hold(c.health->lock);
          if (c.health->responsive || c.health->hang != spell) return;
        }
        base::log_event(c.log, "PAGE_HUNG");
        (void)c.app.shell->end_web_process(kMainWindow);
      });
    });
  };
}

std::function<bool(const std::string&, LoadFailure)> make_load_failure_handler(RecoveryContext c) {
  return [c = std::move(c)](const std::string& address, LoadFailure failure) {
    if (failure != LoadFailure::Unreachable) return false;
    const std::optional<url::Url> parsed = url::parse(address);
    if (!parsed || parsed->scheme() != "https" ||
        classify_navigation(*parsed, c.policy) != NavigationDecision::Allow) {
      return false;
    }
    // No budget is spent here, and the address passed on is the one that failed, not
    // last_service_url.
    base::log_event(c.log, "LOAD_UNREACHABLE url=" + log_url(*parsed));
    // The engine is still in its failure handling: the boot page loads after it.
    c.app.shell->post([app = c.app, to = boot_address(address, BootState::Unreachable)] {
      (void)app.shell->load_url(kMainWindow, to);
    });
    return true;
  };
}

bool retry_given_up(const RecoveryContext& c) {
  std::string to;
  {
    std::lock_guard<std::mutex> hold(c.health->lock);
    // Testing and clearing the flag under one lock makes a second trigger return false, so a wake
    // and a network return close together cause one load.
    if (!c.health->gave_up) return false;
    c.health->gave_up = false;
    c.health->budget.refill();
    to = leads_to(*c.health, c.target);
  }
  base::log_event(c.log, "RECOVER");
  (void)c.app.shell->load_url(kMainWindow, boot_address(to, BootState::Connect));
  return true;
}

}  // namespace zel::window
