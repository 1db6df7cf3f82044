/*
 * Checks how a worker shows a desktop notification, waits for the user and follows a click into
 * the main window. `RecordingService` supplies the callbacks the worker delivers through, and
 * `World` joins it with a fake shell and a shared setup whose live count decides whether a new
 * worker may wait. One test runs the worker to its end within a call; the others start it on its
 * own, and where a click is to be followed they must drain the shell's queue, since window
 * operations run there. Those tests end by waiting for a live count of zero, because the callbacks
 * point into the `World`.
 */
#include "commands/notify_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/zel_app.hpp"
#include "support/deadline.hpp"
#include "support/fake_shell.hpp"

namespace {

using zel::Result;
using zel::commands::NotificationRequest;
using zel::commands::NotificationWorkerSetup;
using zel::platform::DesktopNotification;
using zel::platform::NotificationReply;
using zel::platform::NotificationResponse;

// Matched as whole host names: the click table below refuses both the parent domain and a longer
// name that merely begins with one of these.
const std::array<std::string, 2> kHosts{"app.zelora.app", "staging.zelora.app"};

Result<NotificationReply> reply_of(NotificationResponse response, std::string token = "") {
  return NotificationReply{response, std::move(token)};
}

// A notification service that records what workers ask of it and answers as told. A delivery that
// waits blocks until the test releases its title, as a notification blocks until the user acts.
class RecordingService {
 public:
  struct Delivery {
    DesktopNotification notification;
    bool wait = false;
  };

  // Returned by a waiting delivery while `block_waiting` is off. A delivery that does not wait
  // passes on only a failure from it.
  Result<NotificationReply> answer = NotificationReply{NotificationResponse::Clicked, ""};
  // When set, a waiting delivery ignores `answer`, blocks until its title is released and ends as
  // dismissed. The tests write this and `answer` without taking `lock_`, so both must be set
  // before a worker starts.
  bool block_waiting = false;

  // The callbacks capture `this`, so the recorder must outlive every worker that holds the
  // service.
  zel::commands::NotificationService service() {
    return {
        [this](const zel::platform::NotificationIdentity& id) -> Result<void> {
          std::lock_guard<std::mutex> g(lock_);
          identities_.push_back(id.app_name + "|" + id.desktop_entry);
          return zel::fail("already set");  // a refusal changes nothing for the worker
        },
        [this](const DesktopNotification& n, bool wait, const std::stop_token&) -> Result<NotificationReply> {
          // A `unique_lock` because the wait below gives up the mutex while it blocks. Other
          // workers can then record their deliveries, and `release` can get in.
          std::unique_lock<std::mutex> g(lock_);
          // Recorded before any blocking, so a test can see a delivery that is still waiting for
          // its user.
          deliveries_.push_back({n, wait});
          changed_.notify_all();
          // Without waiting there is no user response to report, so even a configured click comes
          // back as a default reply.
          if (!wait) return answer ? Result<NotificationReply>(NotificationReply{}) : answer;
          if (block_waiting) {
            // The predicate looks at the recorded titles, so a release that arrives before the
            // wait begins is not lost. The time limit turns a forgotten release into a failed test
            // instead of a hang.
            if (!changed_.wait_for(g, zel::test::kWaitLimit, [&] { return released_.count(n.title) > 0; }))
              ADD_FAILURE() << "the delivery of " << n.title << " was never released";
            return NotificationReply{NotificationResponse::Dismissed, ""};
          }
          return answer;
        }};
  }

  // The deliveries once there are `n`, or after the time limit, those there are.
  std::vector<Delivery> wait_for_deliveries(std::size_t n) {
    std::unique_lock<std::mutex> g(lock_);
    if (!changed_.wait_for(g, zel::test::kWaitLimit, [&] { return deliveries_.size() >= n; }))
      ADD_FAILURE() << deliveries_.size() << " of " << n << " deliveries";
    // Returned as a copy, since workers may go on appending after the lock is gone.
    return deliveries_;
  }
  // Ends the waiting delivery of this title as a dismissal would.
  void release(const std::string& title) {
    std::lock_guard<std::mutex> g(lock_);
    released_.insert(title);
    // Blocked deliveries and the test itself wait on the same condition variable for different
    // things. Waking just one could pick a thread whose condition does not hold, so all wake and
    // recheck their own.
    changed_.notify_all();
  }
  std::vector<std::string> identities() {
    std::lock_guard<std::mutex> g(lock_);
    return identities_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
  std::vector<std::string> identities_;
  std::set<std::string> released_;
};

void wait_until_live(const std::atomic<unsigned>& live, unsigned value) {
  if (!zel::test::wait_until([&] { return live.load() == value; }))
    ADD_FAILURE() << live.load() << " workers alive, not " << value;
}

// A setup that carries its workers' live count: a detached worker holds the setup until it has
// counted itself out, so the count never goes before the last worker.
struct CountingSetup : NotificationWorkerSetup {
  std::atomic<unsigned> count{0};
};

// The main window, hidden, showing `url`.
struct World {
  zel::test::FakeShell shell;
  RecordingService recorder;
  std::shared_ptr<CountingSetup> setup = std::make_shared<CountingSetup>();
  // Bound to the counter inside `setup`, so it has to stay declared after it: members are
  // initialised in the order of their declaration.
  std::atomic<unsigned>& live = setup->count;

  explicit World(const std::string& url = "https://app.zelora.app/inbox") {
    (void)shell.add_main_window();
    shell.windows.at("main").url = url;
    // Starts hidden so that a test can tell whether a click revealed the window.
    shell.windows.at("main").geometry.visible = false;
    // Drops what adding the window may have recorded, so tests compare only what a worker did.
    shell.calls.clear();
    setup->service = recorder.service();
    setup->identity = {"ZEL", "com.zelora.app"};
    setup->service_hosts = kHosts;
    // The counter lives inside the setup it is reached through, so the pointer stays valid for as
    // long as a worker holds the setup.
    setup->live = &setup->count;
  }
};

TEST(NotificationClickTarget, StaysOnTheServiceOriginOfTheMainWindow) {
  struct Case {
    std::string current;
    std::string href;
    std::string target;  // "" for no navigation
  };
  // Since the href starts with `/`, the path and query of the current page are dropped, and
  // `/../../c` cannot climb above the root. The Korean path has five syllables of three UTF-8
  // bytes each, hence fifteen escapes. `//example.com/x` names a host of its own, and so does the
  // form with a backslash, because URL parsing reads a backslash as a slash in https addresses.
  const std::vector<Case> cases = {
      {"https://app.zelora.app/inbox", "/threads/7?x=1#m", "https://app.zelora.app/threads/7?x=1#m"},
      {"https://app.zelora.app/inbox?tab=2#a", "/", "https://app.zelora.app/"},
      {"https://staging.zelora.app/inbox", "/threads/7", "https://staging.zelora.app/threads/7"},
      {"https://APP.zelora.app:443/x", "/y", "https://app.zelora.app/y"},  // canonical host, default port
      {"https://app.zelora.app/a/b", "/../../c", "https://app.zelora.app/c"},
      {"https://app.zelora.app/", "/받은편지함",
       "https://app.zelora.app/%EB%B0%9B%EC%9D%80%ED%8E%B8%EC%A7%80%ED%95%A8"},
      // Not a service page: the boot page, another scheme, port or host.
      {"zel://localhost/index.html", "/inbox", ""},
      {"http://app.zelora.app/inbox", "/inbox", ""},
      {"https://app.zelora.app:8443/inbox", "/inbox", ""},
      {"https://example.com/inbox", "/inbox", ""},
      {"https://app.zelora.app.example.com/", "/inbox", ""},
      {"https://zelora.app/", "/inbox", ""},
      {"about:blank", "/inbox", ""},
      {"", "/inbox", ""},
      {"not a url", "/inbox", ""},
      // An href that would leave the origin is refused again, whatever the page.
      {"https://app.zelora.app/inbox", "//example.com/x", ""},
      {"https://app.zelora.app/inbox", "/\\example.com", ""},
      {"https://app.zelora.app/inbox", "https://example.com/", ""},
      {"https://app.zelora.app/inbox", "", ""},
  };
  for (const Case& c : cases) {
    std::optional<zel::url::Url> target = zel::commands::click_target(c.current, c.href, kHosts);
    EXPECT_EQ(target ? target->href() : "", c.target) << c.current << " + " << c.href;
  }
}

TEST(NotificationWorker, FollowsAClickOnlyWhenItWaitedAndTheWindowIsOnTheService) {
  struct Case {
    std::string name;
    std::string window_url;  // "" for no main window
    unsigned live_before;    // workers alive as this one starts
    Result<NotificationReply> response;
    std::string href;
    bool waits;
    std::string loaded;      // "" for no reveal and no navigation
    std::string token = "";  // handed to the window's focus
  };
  // The limit shows in two rows: with three workers alive one place is left and the new worker
  // waits; with four there is none, so it shows the notification without waiting and has no click
  // to follow.
  const std::vector<Case> cases = {
      {"click on production", "https://app.zelora.app/inbox", 0, reply_of(NotificationResponse::Clicked),
       "/t/1", true, "https://app.zelora.app/t/1"},
      {"click with an activation token", "https://app.zelora.app/inbox", 0,
       reply_of(NotificationResponse::Clicked, "token-7"), "/t/1", true, "https://app.zelora.app/t/1",
       "token-7"},
      {"click on staging stays there", "https://staging.zelora.app/inbox", 0,
       reply_of(NotificationResponse::Clicked), "/t/1", true, "https://staging.zelora.app/t/1"},
      {"three alive still waits", "https://app.zelora.app/inbox", 3, reply_of(NotificationResponse::Clicked),
       "/t/1", true, "https://app.zelora.app/t/1"},
      {"four alive does not wait", "https://app.zelora.app/inbox", 4, reply_of(NotificationResponse::Clicked),
       "/t/1", false, ""},
      {"click on the boot page", "zel://localhost/index.html", 0, reply_of(NotificationResponse::Clicked),
       "/t/1", true, ""},
      {"dismissed", "https://app.zelora.app/inbox", 0, reply_of(NotificationResponse::Dismissed), "/t/1",
       true, ""},
      {"no server", "https://app.zelora.app/inbox", 0, zel::fail("no server"), "/t/1", true, ""},
      {"href refused on the second check", "https://app.zelora.app/inbox", 0,
       reply_of(NotificationResponse::Clicked), "//example.com", true, ""},
      {"no main window", "", 0, reply_of(NotificationResponse::Clicked), "/t/1", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.window_url);
    // The window is removed only now because the constructor of `World` needs it to exist.
    if (c.window_url.empty()) w.shell.windows.erase("main");
    w.recorder.answer = c.response;
    // Pretends that other workers are alive. The worker has to leave the count exactly as it found
    // it, whether it waited or not.
    w.live = c.live_before;
    zel::commands::run_notification_worker(w.shell.app(), NotificationRequest{"t", "b", c.href}, *w.setup);

    auto deliveries = w.recorder.wait_for_deliveries(1);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].wait, c.waits);
    EXPECT_EQ(deliveries[0].notification.title, "t");
    EXPECT_EQ(deliveries[0].notification.body, "b");
    // The service refused the identity with `already set`, yet the delivery above took place, so
    // the worker does not depend on that answer.
    EXPECT_EQ(w.recorder.identities(), std::vector<std::string>{"ZEL|com.zelora.app"});
    EXPECT_EQ(w.live.load(), c.live_before) << "counted out exactly once";
    if (c.loaded.empty()) {
      EXPECT_EQ(w.shell.calls, std::vector<std::string>{}) << "neither revealed nor navigated";
    } else {
      // The order is part of the check: the window is restored and shown before it takes the
      // focus, and the new address is loaded last.
      EXPECT_EQ(w.shell.calls,
                (std::vector<std::string>{"unminimize main", "show main", "focus main", "load main"}));
      EXPECT_EQ(w.shell.windows.at("main").loads, std::vector<std::string>{c.loaded});
      // A reply without a token still appears here, as one empty string, so the list also proves
      // that the focus was asked for once.
      EXPECT_EQ(w.shell.windows.at("main").activation_tokens, std::vector<std::string>{c.token});
      EXPECT_TRUE(w.shell.windows.at("main").geometry.visible);
    }
  }
}

TEST(NotificationWorker, ReadsTheAddressThroughTheMainThread) {
  World w("https://staging.zelora.app/inbox");
  ASSERT_TRUE(zel::commands::start_notification_worker(w.shell.app(), {"t", "b", "/t/2"}, w.setup));
  // The worker's window operations wait in the main thread's queue until it runs them.
  ASSERT_TRUE(zel::test::drain_until(w.shell, [&] { return !w.shell.windows.at("main").loads.empty(); }));
  EXPECT_EQ(w.shell.windows.at("main").loads, std::vector<std::string>{"https://staging.zelora.app/t/2"});
  // The page is loaded before the worker has ended. Leaving now could destroy the shell and the
  // recorder while it still uses them.
  wait_until_live(w.live, 0);
}

// Everything a click does to the window is one task on the main thread, which the worker waits
// for; a worker with nothing to do there does not go at all.
TEST(NotificationWorker, AClickReachesTheMainThreadInOneTrip) {
  struct Case {
    std::string name;
    std::string window_url;
    Result<NotificationReply> response;
    std::string href;
    std::size_t trips;
    std::vector<std::string> calls;
  };
  // The boot page costs a trip although nothing changes, because the window's address is read in
  // the same task that would act on it. A dismissal or a refused href is settled before that and
  // posts nothing.
  const std::vector<Case> cases = {
      {"followed",
       "https://app.zelora.app/inbox",
       reply_of(NotificationResponse::Clicked),
       "/t/3",
       1,
       {"unminimize main", "show main", "focus main", "load main"}},
      {"on the boot page",
       "zel://localhost/index.html",
       reply_of(NotificationResponse::Clicked),
       "/t/3",
       1,
       {}},
      {"dismissed", "https://app.zelora.app/inbox", reply_of(NotificationResponse::Dismissed), "/t/3", 0, {}},
      {"href refused on the second check",
       "https://app.zelora.app/inbox",
       reply_of(NotificationResponse::Clicked),
       "//example.com",
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w(c.window_url);
    w.recorder.answer = c.response;
    ASSERT_TRUE(zel::commands::start_notification_worker(w.shell.app(), {"t", "b", c.href}, w.setup));
    // Without this the live count could still be zero because the worker had not begun, and the
    // drain below would stop at once.
    w.recorder.wait_for_deliveries(1);  // counted in by now
    // Draining is needed while waiting: the worker blocks until its posted task has run, and
    // nothing else here runs it.
    ASSERT_TRUE(zel::test::drain_until(w.shell, [&] { return w.live.load() == 0; }));
    EXPECT_EQ(w.shell.posted(), c.trips);
    EXPECT_EQ(w.shell.calls, c.calls);
  }
}

TEST(NotificationWorker, AtMostFourWaitAtOnceAndAnEndedOneMakesRoom) {
  World w;
  w.recorder.block_waiting = true;
  // Five workers compete for four places. Their titles differ because a delivery is released by
  // its title.
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(
        zel::commands::start_notification_worker(w.shell.app(), {"n" + std::to_string(i), "", "/"}, w.setup));
  }
  auto deliveries = w.recorder.wait_for_deliveries(5);
  std::vector<std::string> waiting;
  for (const auto& d : deliveries) {
    if (d.wait) waiting.push_back(d.notification.title);
  }
  EXPECT_EQ(waiting.size(), 4u);  // which four depends on the threads' order, never how many
  // The fifth was shown without waiting and has ended; the four stay.
  wait_until_live(w.live, 4);

  // Ends one waiting worker, which takes the count from four to three and frees a place for `n6`.
  w.recorder.release(waiting.at(0));
  wait_until_live(w.live, 3);
  ASSERT_TRUE(zel::commands::start_notification_worker(w.shell.app(), {"n6", "", "/"}, w.setup));
  deliveries = w.recorder.wait_for_deliveries(6);
  // Deliveries are kept in the order they were recorded, so the one at index 5 belongs to the
  // worker started last.
  EXPECT_EQ(deliveries.at(5).notification.title, "n6");
  EXPECT_TRUE(deliveries.at(5).wait);

  // Releases every title, including those already ended, which merely puts a name into a set. Any
  // worker left out would hold its delivery until the time limit.
  for (const auto& d : deliveries) w.recorder.release(d.notification.title);
  wait_until_live(w.live, 0);
  // The blocked deliveries ended as dismissed and the fifth had no response, so no worker had a
  // reason to touch the window.
  EXPECT_EQ(w.shell.calls, std::vector<std::string>{});
}

TEST(NotificationWorker, NotifyDesktopHandsTheCutTextsToAWorkerAndAnswersAtOnce) {
  World w;
  w.recorder.block_waiting = true;
  auto hooks =
      zel::commands::notification_hooks(w.setup, [] { return Result<void>(zel::fail("no settings")); });
  zel::CommandGroup group = zel::commands::zel_app_group({{}, hooks});
  zel::CommandCall call;
  call.app = &w.shell.app();
  // Each text is one character too long. The title is cut from 121 letters to 120. The body ends
  // in a Hangul syllable of several UTF-8 bytes after 200 letters, and it must lose the whole
  // syllable, with no stray bytes left behind.
  call.args = {{"title", std::string(121, 'T')}, {"body", std::string(200, 'b') + "가"}, {"href", "/inbox"}};
  // The answer comes while the worker still waits for the user.
  auto answer = group.dispatch("notify_desktop", call);
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_TRUE(answer->value().is_null());

  auto deliveries = w.recorder.wait_for_deliveries(1);
  EXPECT_EQ(deliveries[0].notification.title, std::string(120, 'T'));
  EXPECT_EQ(deliveries[0].notification.body, std::string(200, 'b'));
  EXPECT_TRUE(deliveries[0].wait);
  // Released by the cut title, since that is the one the worker delivered.
  w.recorder.release(std::string(120, 'T'));
  wait_until_live(w.live, 0);

  auto settings = group.dispatch("open_notification_settings", call);
  ASSERT_TRUE(settings && !settings->ok());
  // The text of the failing hook becomes the command's error answer unchanged.
  EXPECT_EQ(settings->error(), "no settings");
}

}  // namespace
