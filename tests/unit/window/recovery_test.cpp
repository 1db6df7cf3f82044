/*
 * Checks how the window gets out of a dead, unreachable or hung page. The fixture puts a fake
 * shell, a log file in a scratch directory and a page-health record into one context, from which
 * the handlers under test are made. A test plays events into a handler, drains the shell so that
 * queued main-thread work runs, and compares the recorded loads or calls and the log. The health
 * record is the shared state: commits and reloads noted on it change what the end handler does
 * next.
 */
#include "window/recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_shell.hpp"
#include "support/scratch.hpp"
#include "support/settings.hpp"

namespace {

using namespace std::chrono_literals;
using zel::LoadFailure;
using zel::WebProcessEnd;
using zel::window::BootState;

using zel::test::kBootPage;
using zel::test::kProduction;
using zel::test::kStaging;

const std::string kTarget = kProduction + "/inbox";
// The service hosts as they stand in a boot address's `to`, form-encoded.
const std::string kProductionTo = std::string("https%3A%2F%2F") + zel::build::kProductionHost;
const std::string kStagingTo = std::string("https%3A%2F%2F") + zel::build::kStagingHost;

TEST(BootAddress, LeadsToTheServiceAddressInItsState) {
  // The target is encoded whole, so the `%20` it already holds becomes `%2520` and one decoding
  // gives back the exact address. Connect adds no `state` parameter.
  EXPECT_EQ(zel::window::boot_address(kTarget + "?a=1&b=%20", BootState::Connect),
            kBootPage + "?to=" + kProductionTo + "%2Finbox%3Fa%3D1%26b%3D%2520");
  EXPECT_EQ(zel::window::boot_address(kTarget, BootState::Stopped),
            kBootPage + "?to=" + kProductionTo + "%2Finbox&state=stopped");
  EXPECT_EQ(zel::window::boot_address(kTarget, BootState::Unreachable),
            kBootPage + "?to=" + kProductionTo + "%2Finbox&state=unreachable");
}

// The decision after each end of the web process, by the seconds since the first.
TEST(RecoveryBudget, ThreeRecoveriesInAnySixtySecondsThenTheUsersTurn) {
  struct Step {
    int at_s;
    bool user_reload_before = false;
    bool recover = true;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the second case the recoveries at 0, 10 and 20 fill the bound, so 59 is refused. At 60 the
  // first is exactly a minute old and drops out. The refused end at 59 must not count either, or
  // 60 would be refused too.
  const Case cases[] = {
      {"three in a row recover, the fourth gives up", {{0}, {1}, {2}, {3, false, false}, {4, false, false}}},
      {"an end a full minute after the first is within the bound again",
       {{0}, {10}, {20}, {59, false, false}, {60}}},
      {"spread out, they never run out", {{0}, {30}, {61}, {92}, {123}, {154}}},
      {"the user's reload starts the bound afresh", {{0}, {1}, {2}, {3, false, false}, {4, true}, {5}, {6}}},
  };
  for (const Case& c : cases) {
    zel::window::RecoveryBudget budget;
    const auto start = std::chrono::steady_clock::now();
    for (const Step& step : c.steps) {
      if (step.user_reload_before) budget.refill();
      EXPECT_EQ(budget.spend(start + std::chrono::seconds(step.at_s)), step.recover)
          << c.what << " at " << step.at_s;
    }
  }
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_.add_main_window().ok());
    ctx_.app = shell_.app();
    ctx_.health = std::make_shared<zel::window::PageHealth>();
    // The clock handed to the health record stands still, because no test moves `now_`. The ends
    // within a test fall at one instant, so a refill can lift the bound but passing time cannot.
    ctx_.health->now = [this] { return now_; };
    ctx_.target = kTarget;
    ctx_.policy = zel::window::default_navigation_policy();
    ctx_.log = zel::base::open_diagnostic_log_at((scratch_ / "log").string());
    ctx_.hang_limit = 20ms;
  }
  std::string log_text() const { return zel::test::read_text(scratch_ / "log"); }
  const std::vector<std::string>& loads() { return shell_.windows.at("main").loads; }
  bool has_call(const std::string& call) const {
    return std::find(shell_.calls.begin(), shell_.calls.end(), call) != shell_.calls.end();
  }
  // Plays the main thread until `done` or a second has passed.
  template <class Fn>
  void play_until(Fn done) {
    // Uses the real clock, since `now_` stands still and would leave a condition that stays false
    // looping forever. Passing such a condition on purpose watches the shell for the full second.
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (!done() && std::chrono::steady_clock::now() < until) {
      shell_.drain();
      std::this_thread::sleep_for(1ms);
    }
  }

  zel::test::Scratch scratch_;
  zel::test::FakeShell shell_;
  zel::window::RecoveryContext ctx_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
};

TEST_F(RecoveryTest, EndsLeadBackThroughTheBootPageUntilTheBoundThenItStops) {
  auto ended = zel::window::make_web_process_end_handler(ctx_);
  // Nothing committed yet: the window's target.
  ended(WebProcessEnd::Crashed);
  shell_.drain();
  // A service page was shown since: it is where the next recovery leads.
  zel::window::note_committed(*ctx_.health, kProduction + "/inbox/42?q=x", ctx_.policy);
  // Neither the boot page nor an outside page replaces the remembered service address; otherwise a
  // recovery would lead back to the boot page itself or out of the service.
  zel::window::note_committed(*ctx_.health, kBootPage + "?to=x", ctx_.policy);
  zel::window::note_committed(*ctx_.health, zel::test::kExternal + "/", ctx_.policy);
  // With the crash above these make four ends at one instant: two more recover whatever their
  // reason, and the fourth gets the stopped page.
  ended(WebProcessEnd::ExceededMemory);
  ended(WebProcessEnd::EndedByClient);
  ended(WebProcessEnd::Crashed);
  // The stopped page's own end: no loop.
  ended(WebProcessEnd::Crashed);
  shell_.drain();
  const std::string to = "to=" + kProductionTo + "%2Finbox%2F42%3Fq%3Dx";
  // Five ends give four loads, because the last one is logged as given up but loads nothing.
  EXPECT_EQ(loads(), (std::vector<std::string>{
                         kBootPage + "?to=" + kProductionTo + "%2Finbox",
                         kBootPage + "?" + to,
                         kBootPage + "?" + to,
                         kBootPage + "?" + to + "&state=stopped",
                     }));
  EXPECT_EQ(log_text(),
            "ZEL_SMOKE WEB_PROCESS_ENDED reason=crashed\nZEL_SMOKE RECOVER\n"
            "ZEL_SMOKE WEB_PROCESS_ENDED reason=memory\nZEL_SMOKE RECOVER\n"
            "ZEL_SMOKE WEB_PROCESS_ENDED reason=ended\nZEL_SMOKE RECOVER\n"
            "ZEL_SMOKE WEB_PROCESS_ENDED reason=crashed\nZEL_SMOKE RECOVER_GIVE_UP\n"
            "ZEL_SMOKE WEB_PROCESS_ENDED reason=crashed\nZEL_SMOKE RECOVER_GIVE_UP\n");

  // The machine's wake tries a given-up page again, once; the bound starts afresh.
  EXPECT_TRUE(zel::window::retry_given_up(ctx_));
  // The first call used up the given-up state, so a repeated wake adds no load.
  EXPECT_FALSE(zel::window::retry_given_up(ctx_));
  EXPECT_EQ(loads().size(), 5U);
  EXPECT_EQ(loads().back(), kBootPage + "?" + to);
  // The clock has not moved, so the three earlier recoveries are still within the minute; this one
  // succeeds because the retry emptied the bound.
  ended(WebProcessEnd::Crashed);
  shell_.drain();
  EXPECT_EQ(loads().back(), kBootPage + "?" + to);
  EXPECT_EQ(loads().size(), 6U);
}

TEST_F(RecoveryTest, AUsersReloadAllowsRecoveriesAgain) {
  auto ended = zel::window::make_web_process_end_handler(ctx_);
  for (int i = 0; i < 4; ++i) ended(WebProcessEnd::Crashed);
  shell_.drain();
  ASSERT_TRUE(loads().back().ends_with("&state=stopped"));
  zel::window::note_user_reload(*ctx_.health);
  // The reload loads the service page; it commits and fails again.
  zel::window::note_committed(*ctx_.health, kTarget, ctx_.policy);
  ended(WebProcessEnd::Crashed);
  shell_.drain();
  EXPECT_FALSE(loads().back().ends_with("&state=stopped")) << loads().back();
}

TEST_F(RecoveryTest, OnlyAServicePageThatCannotBeReachedGoesToTheBootPage) {
  auto failed = zel::window::make_load_failure_handler(ctx_);
  struct Case {
    std::string url;
    LoadFailure failure;
    // What the handler returns: true when it takes the failure over and leads to the boot page
    // itself.
    bool taken;
  };
  const Case cases[] = {
      {kProduction + "/inbox?x=1", LoadFailure::Unreachable, true},
      {kStaging + "/", LoadFailure::Unreachable, true},
      {kProduction + "/inbox", LoadFailure::Other, false},  // stopped on purpose
      {"http://" + std::string(zel::build::kProductionHost) + "/inbox", LoadFailure::Unreachable, false},
      {zel::test::kExternal + "/", LoadFailure::Unreachable, false},
      {kBootPage, LoadFailure::Unreachable, false},
      {"not a url", LoadFailure::Unreachable, false},
  };
  for (const Case& c : cases) EXPECT_EQ(failed(c.url, c.failure), c.taken) << c.url;
  shell_.drain();
  EXPECT_EQ(loads(), (std::vector<std::string>{
                         kBootPage + "?to=" + kProductionTo + "%2Finbox%3Fx%3D1&state=unreachable",
                         kBootPage + "?to=" + kStagingTo + "%2F&state=unreachable",
                     }));
  // The log leaves out the query, here `?x=1`, while the boot address above keeps it as part of
  // the way back.
  EXPECT_EQ(log_text(), "ZEL_SMOKE LOAD_UNREACHABLE url=" + kProduction +
                            "/inbox\nZEL_SMOKE LOAD_UNREACHABLE url=" + kStaging + "/\n");
}

TEST_F(RecoveryTest, AHungPageIsEndedOnlyWhenItStaysUnresponsive) {
  auto responsiveness = zel::window::make_responsiveness_handler(ctx_);
  // Answers again within the limit: nothing is ended.
  responsiveness(false);
  responsiveness(true);
  // Sleeps 60 ms against a limit of 20 ms before draining, so a timer left from the first spell is
  // due by the time the shell runs.
  std::this_thread::sleep_for(ctx_.hang_limit * 3);
  play_until([] { return false; });
  EXPECT_FALSE(has_call("end_web_process main"));
  // A second spell that lasts.
  responsiveness(false);
  play_until([this] { return has_call("end_web_process main"); });
  EXPECT_TRUE(has_call("end_web_process main"));
  EXPECT_EQ(log_text(),
            "ZEL_SMOKE PAGE_UNRESPONSIVE\nZEL_SMOKE PAGE_RESPONSIVE\nZEL_SMOKE PAGE_UNRESPONSIVE\n"
            "ZEL_SMOKE PAGE_HUNG\n");
  // The process that hung is gone: a timer of its spell ends nothing more.
  auto ended = zel::window::make_web_process_end_handler(ctx_);
  ended(WebProcessEnd::EndedByClient);
  // `has_call` searches the whole record, so the call from the hang above has to go first or the
  // last check would find it.
  shell_.calls.clear();
  play_until([] { return false; });
  EXPECT_FALSE(has_call("end_web_process main"));
}

}  // namespace
