#include "window/page_lifecycle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_shell.hpp"
#include "window/navigation.hpp"

#include "support/scratch.hpp"

namespace fs = std::filesystem;

namespace {

using zel::LoadEvent;

// A load as the shell settles it: in `frame`, or, when the shell does not know the frame (none),
// at once unless the verdict depends on the frame (then none: it waits for the frame).
std::optional<zel::LoadVerdict> decide(const std::function<zel::LoadPlan(const std::string&)>& handler,
                                       const std::string& url, std::optional<zel::Frame> frame) {
  zel::LoadPlan plan = handler(url);
  if (!frame && plan.frame_matters) return std::nullopt;
  return plan.settle(frame);
}

TEST(CleanTitle, LimitAndLineBreaks) {
  using zel::window::clean_title;
  EXPECT_EQ(clean_title("a\r\nb\nc"), "a  b c");
  EXPECT_EQ(clean_title(std::string(200, 'x')), std::string(160, 'x'));
  std::string korean;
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
    ctx_.current_url->url = "zel://localhost/index.html";
    ctx_.page_title = std::make_shared<zel::window::PageTitle>();
    ctx_.log = zel::base::open_diagnostic_log_at((dir_ / "log").string());
  }
  std::string log_text() const {
    std::ifstream in(dir_ / "log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  zel::test::Scratch scratch_;
  const fs::path& dir_ = scratch_.path();
  zel::test::FakeShell shell_;
  zel::window::PageLifecycleContext ctx_;
};

TEST_F(LifecycleTest, TrailOfBootPageGoingOffline) {
  auto load = zel::window::make_page_load_handler(ctx_);
  auto title = zel::window::make_title_handler(ctx_);
  load("zel://localhost/index.html", LoadEvent::Started);
  title("ZEL");
  load("zel://localhost/index.html", LoadEvent::Finished);
  title("ZEL — 연결할 수 없습니다");
  EXPECT_EQ(log_text(),
            "ZEL_SMOKE TITLE url=zel://localhost/index.html title=ZEL\n"
            "ZEL_SMOKE PAGE_LOAD url=zel://localhost/index.html title=ZEL\n"
            "ZEL_SMOKE TITLE url=zel://localhost/index.html title=ZEL — 연결할 수 없습니다\n"
            "ZEL_SMOKE OFFLINE\n");
  EXPECT_EQ(ctx_.page_title->title, "ZEL — 연결할 수 없습니다");
}

TEST_F(LifecycleTest, PageLoadUpdatesCurrentUrlAndHidesQuery) {
  auto load = zel::window::make_page_load_handler(ctx_);
  auto title = zel::window::make_title_handler(ctx_);
  load("https://app.zelora.app/inbox?token=s3cret", LoadEvent::Finished);
  title("Inbox\nnew");
  EXPECT_EQ(ctx_.current_url->url, "https://app.zelora.app/inbox?token=s3cret");
  EXPECT_EQ(log_text(),
            "ZEL_SMOKE PAGE_LOAD url=https://app.zelora.app/inbox title=\n"
            "ZEL_SMOKE TITLE url=https://app.zelora.app/inbox title=Inbox new\n");
}

TEST_F(LifecycleTest, ObserverHearsFinishedLoadsAfterTheirRecord) {
  std::vector<std::string> heard;
  ctx_.on_loaded = [&](const std::string& address) {
    heard.push_back(address + " after " + std::to_string(log_text().size()));
  };
  auto load = zel::window::make_page_load_handler(ctx_);
  load("https://app.zelora.app/inbox", LoadEvent::Started);
  load("https://app.zelora.app/inbox", LoadEvent::Committed);
  EXPECT_TRUE(heard.empty());
  load("https://app.zelora.app/inbox", LoadEvent::Finished);
  const std::string record = "ZEL_SMOKE PAGE_LOAD url=https://app.zelora.app/inbox title=\n";
  EXPECT_EQ(heard,
            std::vector<std::string>{"https://app.zelora.app/inbox after " + std::to_string(record.size())});
}

class NavigationHandlerTest : public LifecycleTest {
 protected:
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
  auto handler = zel::window::make_navigation_handler(nav());
  EXPECT_EQ(decide(handler, "https://app.zelora.app/a?x=1", Frame::Main), LoadVerdict::Load);
  EXPECT_EQ(ctx_.current_url->url, "https://app.zelora.app/a?x=1");
  EXPECT_EQ(decide(handler, "http://app.zelora.app/a", Frame::Main), LoadVerdict::Cancel);
  EXPECT_EQ(decide(handler, "javascript:void(0)", Frame::Main), LoadVerdict::Cancel);
  EXPECT_EQ(ctx_.current_url->url, "https://app.zelora.app/a?x=1");
  EXPECT_EQ(opened_, std::vector<std::string>{"http://app.zelora.app/a"});
  EXPECT_EQ(log_text(),
            "ZEL_SMOKE NAV Allow url=https://app.zelora.app/a\n"
            "ZEL_SMOKE NAV OpenExternal url=http://app.zelora.app/a\n"
            "ZEL_SMOKE EXTERNAL_OPEN url=http://app.zelora.app/a\n"
            "ZEL_SMOKE NAV Block url=javascript:\n");
}

// A frame never opens anything outside and never replaces the page the window shows, whether the
// engine said which frame asked or only says so later.
TEST_F(NavigationHandlerTest, FramesLoadInTheirFrameOrNothing) {
  using zel::Frame;
  using zel::LoadVerdict;
  struct Case {
    const char* url;
    std::optional<Frame> frame;          // none: the shell does not know it
    std::optional<LoadVerdict> verdict;  // none: it waits for the frame
    const char* logged;                  // "" for no line
  };
  const Case cases[] = {
      {"https://player.example.com/embed?id=SECRET", std::nullopt, std::nullopt, ""},
      {"https://player.example.com/embed?id=SECRET", Frame::Sub, LoadVerdict::Load,
       "NAV_FRAME Allow url=https://player.example.com/embed"},
      {"http://app.zelora.app/x", Frame::Sub, LoadVerdict::Load,
       "NAV_FRAME Allow url=http://app.zelora.app/x"},
      {"https://app.zelora.app/framed", std::nullopt, LoadVerdict::Load,
       "NAV Allow url=https://app.zelora.app/framed"},
      {"https://app.zelora.app/framed", Frame::Sub, LoadVerdict::Load,
       "NAV_FRAME Allow url=https://app.zelora.app/framed"},
      {"about:srcdoc", Frame::Sub, LoadVerdict::Load, "NAV_FRAME Allow url=about:"},
      {"https://vercel.live/feedback", std::nullopt, LoadVerdict::Cancel,
       "NAV Block url=https://vercel.live/feedback"},
      {"https://vercel.live/feedback", Frame::Sub, LoadVerdict::Cancel,
       "NAV_FRAME Block url=https://vercel.live/feedback"},
      {"https://zel.localhost/index.html", Frame::Sub, LoadVerdict::Cancel,
       "NAV_FRAME Block url=https://zel.localhost/index.html"},
      {"https://u:p@app.zelora.app/", Frame::Sub, LoadVerdict::Cancel,
       "NAV_FRAME Block url=https://app.zelora.app/"},
      {"mailto:a@example.com", Frame::Sub, LoadVerdict::Cancel, "NAV_FRAME Block url=mailto:"},
      {"mailto:a@example.com", std::nullopt, std::nullopt, ""},
      {"file:///etc/passwd", Frame::Sub, LoadVerdict::Cancel, "NAV_FRAME Block url=file:///etc/passwd"},
      {"javascript:alert(1)", std::nullopt, LoadVerdict::Cancel, "NAV Block url=javascript:"},
      {"about:config", Frame::Sub, LoadVerdict::Cancel, "NAV_FRAME Block url=about:"},
  };
  std::string expected;
  for (const Case& c : cases) {
    auto handler = zel::window::make_navigation_handler(nav());
    EXPECT_EQ(decide(handler, c.url, c.frame), c.verdict) << c.url;
    if (*c.logged != '\0') expected += std::string("ZEL_SMOKE ") + c.logged + "\n";
  }
  EXPECT_EQ(log_text(), expected);
  EXPECT_EQ(opened_, std::vector<std::string>{});
  EXPECT_EQ(ctx_.current_url->url, "zel://localhost/index.html");

  // The main frame's commit is what moves CurrentUrl when the engine could not say at the decision.
  auto load = zel::window::make_page_load_handler(ctx_);
  load("https://app.zelora.app/inbox", LoadEvent::Committed);
  EXPECT_EQ(ctx_.current_url->url, "https://app.zelora.app/inbox");
}

TEST_F(NavigationHandlerTest, PendingLoadResolvedAsTheMainFramesOpensOutside) {
  using zel::Frame;
  auto handler = zel::window::make_navigation_handler(nav());
  zel::LoadPlan plan = handler("https://example.com/zel-smoke?q=1");
  EXPECT_TRUE(plan.frame_matters);
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(plan.settle(Frame::Main), zel::LoadVerdict::Cancel);
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.com/zel-smoke?q=1"});
  EXPECT_EQ(log_text(),
            "ZEL_SMOKE NAV OpenExternal url=https://example.com/zel-smoke\n"
            "ZEL_SMOKE EXTERNAL_OPEN url=https://example.com/zel-smoke\n");
}

TEST_F(NavigationHandlerTest, NewWindowOpensOutsideOnlyForAUserAction) {
  struct Case {
    const char* url;
    bool user_action;
    const char* log;
    std::size_t opened;
    std::size_t main_loads;
  };
  const Case cases[] = {
      {"https://example.com/pop", false, "NEW_WINDOW Block url=https://example.com/pop\n", 0, 0},
      {"https://example.com/pop", true,
       "NEW_WINDOW OpenExternal url=https://example.com/pop\nZEL_SMOKE EXTERNAL_OPEN "
       "url=https://example.com/pop\n",
       1, 0},
      {"https://staging.zelora.app/p", false, "NEW_WINDOW Allow url=https://staging.zelora.app/p\n", 0, 1},
      {"about:blank", false, "NEW_WINDOW Allow url=about:\n", 0, 0},
      {"javascript:x", true, "NEW_WINDOW Block url=javascript:\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::filesystem::remove(dir_ / "log");
    ctx_.log = zel::base::open_diagnostic_log_at((dir_ / "log").string());
    opened_.clear();
    shell_.windows.at("main").loads.clear();
    auto handler = zel::window::make_new_window_handler(nav());
    handler({c.url, c.user_action});
    shell_.drain();
    EXPECT_EQ(log_text(), std::string("ZEL_SMOKE ") + c.log);
    EXPECT_EQ(opened_.size(), c.opened);
    EXPECT_EQ(shell_.windows.at("main").loads.size(), c.main_loads);
  }
}

}  // namespace
