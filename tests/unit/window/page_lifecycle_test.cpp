#include "window/page_lifecycle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_shell.hpp"
#include "support/scratch.hpp"
#include "support/settings.hpp"
#include "window/navigation.hpp"

namespace fs = std::filesystem;

namespace {

using zel::LoadEvent;
using zel::test::kAssetWebHost;
using zel::test::kBootPage;
using zel::test::kExternal;
using zel::test::kPreviewFeedback;
using zel::test::kProduction;
using zel::test::kStaging;

// What the log names for an address: origin and path, never the query.
std::string record(const std::string& text) { return "ZEL_SMOKE " + text + "\n"; }

using LifecycleNavHandler = std::function<zel::LoadPlan(const zel::NavigationRequest&)>;

// A load as the shell settles it: in `frame`, or, when the shell does not know the frame (none),
// at once unless the verdict depends on the frame (then none: it waits for the frame).
std::optional<zel::LoadVerdict> decide(const LifecycleNavHandler& handler, const std::string& url,
                                       std::optional<zel::Frame> frame,
                                       zel::Requester requester = zel::Requester::Page,
                                       bool user_action = false) {
  zel::LoadPlan plan = handler({url, requester, user_action});
  if (!frame && plan.frame_matters) return std::nullopt;
  return plan.settle(frame);
}

TEST(CleanTitle, LimitAndLineBreaks) {
  using zel::window::clean_title;
  // Each \r and each \n becomes its own space, so "\r\n" leaves two.
  EXPECT_EQ(clean_title("a\r\nb\nc"), "a  b c");
  EXPECT_EQ(clean_title(std::string(200, 'x')), std::string(160, 'x'));
  std::string korean;
  // The limit counts characters, not bytes. Each syllable is three bytes in UTF-8, so 160 of them
  // are 480 bytes; a cut at 160 bytes would fall inside the 54th.
  for (int i = 0; i < 170; ++i) korean += "한";
  std::string expected;
  for (int i = 0; i < 160; ++i) expected += "한";
  EXPECT_EQ(clean_title(korean), expected);
  EXPECT_EQ(clean_title("tab\tstays"), "tab\tstays");
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_.add_main_window().ok());
    ctx_.app = shell_.app();
    ctx_.current_url = std::make_shared<zel::window::CurrentUrl>();
    ctx_.current_url->url = kBootPage;
    ctx_.page_title = std::make_shared<zel::window::PageTitle>();
    ctx_.log = zel::base::open_diagnostic_log_at((dir_ / "log").string());
  }
  std::string log_text() const { return zel::test::read_text(dir_ / "log"); }

  zel::test::Scratch scratch_;
  const fs::path& dir_ = scratch_.path();
  zel::test::FakeShell shell_;
  zel::window::PageLifecycleContext ctx_;
};

TEST_F(LifecycleTest, TrailOfBootPageGoingOffline) {
  auto load = zel::window::make_page_load_handler(ctx_);
  auto title = zel::window::make_title_handler(ctx_);
  load(kBootPage, LoadEvent::Started);
  title("ZEL");
  load(kBootPage, LoadEvent::Finished);
  title("ZEL — 연결할 수 없습니다");
  EXPECT_EQ(log_text(), record("TITLE url=" + kBootPage + " title=ZEL") +
                            record("PAGE_LOAD url=" + kBootPage + " title=ZEL") +
                            record("TITLE url=" + kBootPage + " title=ZEL — 연결할 수 없습니다") +
                            record("OFFLINE"));
  EXPECT_EQ(ctx_.page_title->title, "ZEL — 연결할 수 없습니다");
}

TEST_F(LifecycleTest, PageLoadUpdatesCurrentUrlAndHidesQuery) {
  auto load = zel::window::make_page_load_handler(ctx_);
  auto title = zel::window::make_title_handler(ctx_);
  load(kProduction + "/inbox?token=s3cret", LoadEvent::Finished);
  title("Inbox\nnew");
  EXPECT_EQ(ctx_.current_url->url, kProduction + "/inbox?token=s3cret");
  EXPECT_EQ(log_text(), record("PAGE_LOAD url=" + kProduction + "/inbox title=") +
                            record("TITLE url=" + kProduction + "/inbox title=Inbox new"));
}

TEST_F(LifecycleTest, ObserverHearsFinishedLoadsAfterTheirRecord) {
  std::vector<std::string> heard;
  ctx_.on_loaded = [&](const std::string& address) {
    heard.push_back(address + " after " + std::to_string(log_text().size()));
  };
  auto load = zel::window::make_page_load_handler(ctx_);
  load(kProduction + "/inbox", LoadEvent::Started);
  load(kProduction + "/inbox", LoadEvent::Committed);
  EXPECT_TRUE(heard.empty());
  load(kProduction + "/inbox", LoadEvent::Finished);
  const std::string line = record("PAGE_LOAD url=" + kProduction + "/inbox title=");
  EXPECT_EQ(heard, std::vector<std::string>{kProduction + "/inbox after " + std::to_string(line.size())});
}

class NavigationHandlerTest : public LifecycleTest {
 protected:
  // Each call makes a new guard but shares the address and log of `ctx_`. Handlers from separate
  // calls therefore do not suppress each other's opens.
  zel::window::NavigationContext nav() {
    return {shell_.app(),
            zel::window::default_navigation_policy(),
            ctx_.current_url,
            std::make_shared<zel::window::ExternalOpenGuard>(),
            [this](const std::string& a, auto done) {
              opened_.push_back(a);
              done(std::nullopt);
            },
            ctx_.log};
  }
  std::vector<std::string> opened_;
};

TEST_F(NavigationHandlerTest, MainFrameKeepsOrSendsOut) {
  using zel::Frame;
  using zel::LoadVerdict;
  const std::string plain = "http://" + std::string(zel::build::kProductionHost) + "/a";
  auto handler = zel::window::make_navigation_handler(nav());
  EXPECT_EQ(decide(handler, kProduction + "/a?x=1", Frame::Main), LoadVerdict::Load);
  EXPECT_EQ(ctx_.current_url->url, kProduction + "/a?x=1");
  EXPECT_EQ(decide(handler, plain, Frame::Main), LoadVerdict::Cancel);
  EXPECT_EQ(decide(handler, "javascript:void(0)", Frame::Main), LoadVerdict::Cancel);
  EXPECT_EQ(ctx_.current_url->url, kProduction + "/a?x=1");
  EXPECT_EQ(opened_, std::vector<std::string>{plain});
  EXPECT_EQ(log_text(), record("NAV Allow url=" + kProduction + "/a") +
                            record("NAV OpenExternal url=" + plain) + record("EXTERNAL_OPEN url=" + plain) +
                            record("NAV Block url=javascript:"));
}

// A frame never opens anything outside and never replaces the page the window shows, whether the
// engine said which frame asked or only says so later.
TEST_F(NavigationHandlerTest, FramesLoadInTheirFrameOrNothing) {
  using zel::Frame;
  using zel::LoadVerdict;
  struct Case {
    std::string url;
    std::optional<Frame> frame;          // none: the shell does not know it
    std::optional<LoadVerdict> verdict;  // none: it waits for the frame
    std::string logged;                  // "" for no line
  };
  const std::string plain = "http://" + std::string(zel::build::kProductionHost);
  const std::string credentials = "https://u:p@" + std::string(zel::build::kProductionHost) + "/";
  const Case cases[] = {
      {"https://player.example.net/embed?id=SECRET", std::nullopt, std::nullopt, ""},
      {"https://player.example.net/embed?id=SECRET", Frame::Sub, LoadVerdict::Load,
       "NAV_FRAME Allow url=https://player.example.net/embed"},
      {plain + "/x", Frame::Sub, LoadVerdict::Load, "NAV_FRAME Allow url=" + plain + "/x"},
      {kProduction + "/framed", std::nullopt, LoadVerdict::Load, "NAV Allow url=" + kProduction + "/framed"},
      {kProduction + "/framed", Frame::Sub, LoadVerdict::Load,
       "NAV_FRAME Allow url=" + kProduction + "/framed"},
      {"about:srcdoc", Frame::Sub, LoadVerdict::Load, "NAV_FRAME Allow url=about:"},
      {kPreviewFeedback + "/feedback", std::nullopt, LoadVerdict::Cancel,
       "NAV Block url=" + kPreviewFeedback + "/feedback"},
      {kPreviewFeedback + "/feedback", Frame::Sub, LoadVerdict::Cancel,
       "NAV_FRAME Block url=" + kPreviewFeedback + "/feedback"},
      {"https://" + kAssetWebHost + "/index.html", Frame::Sub, LoadVerdict::Cancel,
       "NAV_FRAME Block url=https://" + kAssetWebHost + "/index.html"},
      {credentials, Frame::Sub, LoadVerdict::Cancel, "NAV_FRAME Block url=" + kProduction + "/"},
      {"mailto:a@example.net", Frame::Sub, LoadVerdict::Cancel, "NAV_FRAME Block url=mailto:"},
      {"mailto:a@example.net", std::nullopt, std::nullopt, ""},
      {"file:///etc/passwd", Frame::Sub, LoadVerdict::Cancel, "NAV_FRAME Block url=file:///etc/passwd"},
      {"javascript:alert(1)", std::nullopt, LoadVerdict::Cancel, "NAV Block url=javascript:"},
      {"about:config", Frame::Sub, LoadVerdict::Cancel, "NAV_FRAME Block url=about:"},
  };
  std::string expected;
  for (const Case& c : cases) {
    auto handler = zel::window::make_navigation_handler(nav());
    EXPECT_EQ(decide(handler, c.url, c.frame), c.verdict) << c.url;
    if (!c.logged.empty()) expected += record(c.logged);
  }
  EXPECT_EQ(log_text(), expected);
  EXPECT_EQ(opened_, std::vector<std::string>{});
  EXPECT_EQ(ctx_.current_url->url, kBootPage);

  // The main frame's own load is what moves CurrentUrl when the engine could not say at the decision.
  auto load = zel::window::make_page_load_handler(ctx_);
  load(kProduction + "/inbox", LoadEvent::Committed);
  EXPECT_EQ(ctx_.current_url->url, kProduction + "/inbox");
}

// The trail names the page a main-frame load brings from the moment it starts: what the window
// shows is never mistaken for the page it leaves, while frames and the loads on their way to being
// stopped leave it as it is.
TEST_F(NavigationHandlerTest, TheTrailNamesTheNewPageFromTheStartOfItsLoad) {
  auto navigate = zel::window::make_navigation_handler(nav());
  auto load = zel::window::make_page_load_handler(ctx_);
  auto title = zel::window::make_title_handler(ctx_);
  const std::string inbox = kProduction + "/inbox?t=SECRET";
  const std::string staging = kStaging + "/login";
  const std::string outside = kExternal + "/zel-smoke?t=SECRET";

  // The boot page hands over: its title goes with the commit, after the load started.
  ASSERT_EQ(decide(navigate, inbox, std::nullopt), zel::LoadVerdict::Load);
  load(inbox, LoadEvent::Started);
  title("");
  load(inbox, LoadEvent::Committed);
  title("Inbox");
  // A frame of the page, allowed without a frame: it never starts a main-frame load.
  ASSERT_EQ(decide(navigate, kProduction + "/framed", std::nullopt), zel::LoadVerdict::Load);
  title("Inbox (1)");
  // An address for outside, let through until its frame is known and then stopped in the main
  // frame: the view started it, the page shown stays.
  zel::LoadPlan pending = navigate({outside, zel::Requester::Page});
  ASSERT_TRUE(pending.frame_matters);
  load(outside, LoadEvent::Started);
  title("Inbox (2)");
  // A service page that redirects to the other service host: the view shows the target while
  // the redirect is decided, so the shell knows it for the main frame's.
  ASSERT_EQ(decide(navigate, kProduction + "/sso", std::nullopt), zel::LoadVerdict::Load);
  load(kProduction + "/sso", LoadEvent::Started);
  ASSERT_EQ(decide(navigate, staging, zel::Frame::Main), zel::LoadVerdict::Load);
  title("");
  EXPECT_EQ(ctx_.current_url->url, staging);
  EXPECT_EQ(log_text(), record("NAV Allow url=" + kProduction + "/inbox") +
                            record("TITLE url=" + kProduction + "/inbox title=") +
                            record("TITLE url=" + kProduction + "/inbox title=Inbox") +
                            record("NAV Allow url=" + kProduction + "/framed") +
                            record("TITLE url=" + kProduction + "/inbox title=Inbox (1)") +
                            record("TITLE url=" + kProduction + "/inbox title=Inbox (2)") +
                            record("NAV Allow url=" + kProduction + "/sso") +
                            record("NAV Allow url=" + kStaging + "/login") +
                            record("TITLE url=" + kStaging + "/login title="));
}

// Who asked, with or without a user action, for which address, settled in which frame: a frame's
// script alone never opens anything outside and never moves the window; the page's own script and
// the user do as before; without the content rules nothing whose frame matters loads or opens.
TEST_F(NavigationHandlerTest, WhatAFramesScriptAloneMayDo) {
  using zel::Frame;
  using zel::LoadVerdict;
  using zel::Requester;
  constexpr auto Page = Requester::Page;
  constexpr auto Other = Requester::Frame;
  constexpr auto Window = Requester::Window;
  struct Case {
    std::string url;
    Requester requester;
    bool user_action;
    std::optional<Frame> frame;          // none: the shell does not know it
    std::optional<LoadVerdict> verdict;  // none: it waits for the frame
    std::string logged;                  // "" for no line
    bool opens;
    bool moves;  // CurrentUrl becomes the address
  };
  const std::string own = kProduction + "/inbox?t=SECRET";
  const std::string sibling = "https://n1." + std::string(zel::build::kProductionHost) + "/x?t=SECRET";
  const std::string sibling_logged = "https://n1." + std::string(zel::build::kProductionHost) + "/x";
  const std::string boot = std::string(zel::build::kAssetScheme) + "://localhost/index.html";
  const Case cases[] = {
      // The page's own script: the main window's policy, as before.
      {sibling, Page, false, Frame::Main, LoadVerdict::Cancel, "NAV OpenExternal url=" + sibling_logged, true,
       false},
      {own, Page, false, std::nullopt, LoadVerdict::Load, "NAV Allow url=" + kProduction + "/inbox", false,
       false},
      {own, Page, false, Frame::Main, LoadVerdict::Load, "NAV Allow url=" + kProduction + "/inbox", false,
       true},
      // A frame's script alone, moving the window: nothing opens, nothing moves.
      {sibling, Other, false, std::nullopt, std::nullopt, "", false, false},
      {sibling, Other, false, Frame::Main, LoadVerdict::Cancel,
       "NAV Block url=" + sibling_logged + " reason=frame", false, false},
      {own, Other, false, std::nullopt, std::nullopt, "", false, false},
      {own, Other, false, Frame::Main, LoadVerdict::Cancel,
       "NAV Block url=" + kProduction + "/inbox reason=frame", false, false},
      {boot, Other, false, Frame::Main, LoadVerdict::Cancel, "NAV Block url=" + boot + " reason=frame", false,
       false},
      // ... and moving itself: it loads in its frame.
      {sibling, Other, false, Frame::Sub, LoadVerdict::Load, "NAV_FRAME Allow url=" + sibling_logged, false,
       false},
      {own, Other, false, Frame::Sub, LoadVerdict::Load, "NAV_FRAME Allow url=" + kProduction + "/inbox",
       false, false},
      // The packaged pages load in no frame, whoever asks; in the main frame for the page and the window.
      {boot, Other, false, Frame::Sub, LoadVerdict::Cancel, "NAV_FRAME Block url=" + boot, false, false},
      {boot, Page, true, Frame::Sub, LoadVerdict::Cancel, "NAV_FRAME Block url=" + boot, false, false},
      {boot, Page, false, std::nullopt, std::nullopt, "", false, false},
      {boot, Page, false, Frame::Main, LoadVerdict::Load, "NAV Allow url=" + boot, false, true},
      {boot, Window, false, std::nullopt, LoadVerdict::Load, "NAV Allow url=" + boot, false, false},
      {boot, Page, false, Frame::Unknown, LoadVerdict::Cancel, "NAV Block url=" + boot + " reason=rules",
       false, false},
      // What no frame loads is refused at once, as before; an empty page loads anywhere.
      {"javascript:x", Other, false, std::nullopt, LoadVerdict::Cancel, "NAV Block url=javascript:", false,
       false},
      {"about:blank", Other, false, std::nullopt, LoadVerdict::Load, "NAV Allow url=about:", false, false},
      // A user action in the frame: the main window's policy.
      {sibling, Other, true, Frame::Main, LoadVerdict::Cancel, "NAV OpenExternal url=" + sibling_logged, true,
       false},
      {own, Other, true, std::nullopt, LoadVerdict::Load, "NAV Allow url=" + kProduction + "/inbox", false,
       false},
      // No content rules: whoever asked, what depends on the frame neither loads nor opens.
      {sibling, Page, true, Frame::Unknown, LoadVerdict::Cancel,
       "NAV Block url=" + sibling_logged + " reason=rules", false, false},
      {own, Other, false, Frame::Unknown, LoadVerdict::Cancel,
       "NAV Block url=" + kProduction + "/inbox reason=rules", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + (c.requester == Page ? " page" : " frame") + (c.user_action ? " user" : ""));
    std::filesystem::remove(dir_ / "log");
    ctx_.log = zel::base::open_diagnostic_log_at((dir_ / "log").string());
    opened_.clear();
    ctx_.current_url->url = kBootPage;
    auto handler = zel::window::make_navigation_handler(nav());
    EXPECT_EQ(decide(handler, c.url, c.frame, c.requester, c.user_action), c.verdict);
    EXPECT_EQ(log_text(),
              c.logged.empty()
                  ? ""
                  : record(c.logged) + (c.opens ? record("EXTERNAL_OPEN url=" + sibling_logged) : ""));
    EXPECT_EQ(opened_.size(), c.opens ? 1u : 0u);
    EXPECT_EQ(ctx_.current_url->url, c.moves ? c.url : kBootPage);
  }
  EXPECT_EQ(log_text().find("SECRET"), std::string::npos);
}

TEST(FrameRulesFailure, OneRecordSaysWhyFramesLoadNothing) {
  const zel::test::Scratch scratch;
  auto log = zel::base::open_diagnostic_log_at((scratch / "log").string());
  zel::window::make_frame_rules_failure_handler(log)("Error: /home/someone/.cache is read-only");
  EXPECT_EQ(zel::test::read_text(scratch / "log"), record("FRAME_RULES_FAILED frames=closed"));
}

TEST_F(NavigationHandlerTest, PendingLoadResolvedAsTheMainFramesOpensOutside) {
  using zel::Frame;
  auto handler = zel::window::make_navigation_handler(nav());
  zel::LoadPlan plan = handler({kExternal + "/zel-smoke?q=1", zel::Requester::Page});
  EXPECT_TRUE(plan.frame_matters);
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(plan.settle(Frame::Main), zel::LoadVerdict::Cancel);
  EXPECT_EQ(opened_, std::vector<std::string>{kExternal + "/zel-smoke?q=1"});
  EXPECT_EQ(log_text(), record("NAV OpenExternal url=" + kExternal + "/zel-smoke") +
                            record("EXTERNAL_OPEN url=" + kExternal + "/zel-smoke"));
}

TEST_F(NavigationHandlerTest, NewWindowOpensOutsideOnlyForAUserAction) {
  using zel::Requester;
  struct Case {
    std::string url;
    bool user_action;
    Requester requester;
    std::string log;
    std::size_t opened;
    std::size_t main_loads;
  };
  const std::string pop = kExternal + "/pop";
  const Case cases[] = {
      {pop, false, Requester::Page, record("NEW_WINDOW Block url=" + pop), 0, 0},
      {pop, false, Requester::Frame, record("NEW_WINDOW Block url=" + pop), 0, 0},
      {pop, true, Requester::Page,
       record("NEW_WINDOW OpenExternal url=" + pop) + record("EXTERNAL_OPEN url=" + pop), 1, 0},
      {pop, true, Requester::Frame,
       record("NEW_WINDOW OpenExternal url=" + pop) + record("EXTERNAL_OPEN url=" + pop), 1, 0},
      {kStaging + "/p", false, Requester::Page, record("NEW_WINDOW Allow url=" + kStaging + "/p"), 0, 1},
      // A frame's script alone never replaces the page; a click in the frame does.
      {kStaging + "/p", false, Requester::Frame,
       record("NEW_WINDOW Block url=" + kStaging + "/p reason=frame"), 0, 0},
      {kStaging + "/p", true, Requester::Frame, record("NEW_WINDOW Allow url=" + kStaging + "/p"), 0, 1},
      // An empty page to be filled in later by its opener: nothing to show in the window.
      {"about:blank", false, Requester::Page, record("NEW_WINDOW Allow url=about:"), 0, 0},
      {"about:blank", false, Requester::Frame, record("NEW_WINDOW Block url=about: reason=frame"), 0, 0},
      {"about:srcdoc", true, Requester::Page, record("NEW_WINDOW Allow url=about:"), 0, 0},
      // Any other about: page is nothing the window or the system shows.
      {"about:config", true, Requester::Page, record("NEW_WINDOW Block url=about:"), 0, 0},
      {"about:blank#top", true, Requester::Page, record("NEW_WINDOW Block url=about:"), 0, 0},
      {"javascript:x", true, Requester::Page, record("NEW_WINDOW Block url=javascript:"), 0, 0},
      {"javascript:x", false, Requester::Frame, record("NEW_WINDOW Block url=javascript:"), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::filesystem::remove(dir_ / "log");
    ctx_.log = zel::base::open_diagnostic_log_at((dir_ / "log").string());
    opened_.clear();
    shell_.windows.at("main").loads.clear();
    auto handler = zel::window::make_new_window_handler(nav());
    handler({c.url, c.user_action, c.requester});
    shell_.drain();
    EXPECT_EQ(log_text(), c.log);
    EXPECT_EQ(opened_.size(), c.opened);
    EXPECT_EQ(shell_.windows.at("main").loads.size(), c.main_loads);
  }
}

}  // namespace
