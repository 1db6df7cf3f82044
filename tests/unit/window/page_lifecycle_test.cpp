#include "window/page_lifecycle.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/fake_shell.hpp"
#include "window/navigation.hpp"

#include "support/scratch.hpp"

namespace fs = std::filesystem;

namespace {

using zel::LoadEvent;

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
    ::unsetenv("ZEL_SMOKE_NAV_CASES");
    ASSERT_TRUE(shell_.add_main_window().ok());
    ctx_.app = shell_.app();
    ctx_.current_url = std::make_shared<zel::window::CurrentUrl>();
    ctx_.current_url->url = "zel://localhost/index.html";
    ctx_.page_title = std::make_shared<zel::window::PageTitle>();
    ctx_.nav_case_done = std::make_shared<std::atomic<bool>>(false);
    ctx_.target_origin = zel::url::parse("https://app.zelora.app/inbox")->origin();
    ctx_.log = zel::app::open_diagnostic_log_at((dir_ / "log").string());
  }
  void TearDown() override { ::unsetenv("ZEL_SMOKE_NAV_CASES"); }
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

TEST_F(LifecycleTest, NavCaseRunsOnceOnTheTargetOriginOnly) {
  ::setenv("ZEL_SMOKE_NAV_CASES", "", 1);
  auto load = zel::window::make_page_load_handler(ctx_);
  load("zel://localhost/index.html", LoadEvent::Finished);
  load("https://staging.zelora.app/inbox", LoadEvent::Finished);
  EXPECT_TRUE(shell_.windows.at("main").scripts.empty());
  load("https://app.zelora.app/other", LoadEvent::Finished);
  load("https://app.zelora.app/inbox", LoadEvent::Finished);
  ASSERT_EQ(shell_.windows.at("main").scripts.size(), 1u);
  EXPECT_NE(shell_.windows.at("main").scripts[0].find("https://example.com/zel-smoke"), std::string::npos);
}

TEST_F(LifecycleTest, NavCaseNeedsTheVariableAndTheLog) {
  auto load = zel::window::make_page_load_handler(ctx_);
  load("https://app.zelora.app/inbox", LoadEvent::Finished);
  ::setenv("ZEL_SMOKE_NAV_CASES", "1", 1);
  ctx_.log = {};
  auto quiet = zel::window::make_page_load_handler(ctx_);
  quiet("https://app.zelora.app/inbox", LoadEvent::Finished);
  EXPECT_TRUE(shell_.windows.at("main").scripts.empty());
  EXPECT_FALSE(ctx_.nav_case_done->load());
}

TEST_F(LifecycleTest, NavigationHandlerKeepsOrSendsOut) {
  std::vector<std::string> opened;
  zel::window::NavigationContext nav{shell_.app(),
                                     zel::window::default_navigation_policy(),
                                     ctx_.current_url,
                                     std::make_shared<zel::window::ExternalOpenGuard>(),
                                     [&](const std::string& a, auto done) {
                                       opened.push_back(a);
                                       done(std::nullopt);
                                     },
                                     ctx_.log};
  auto handler = zel::window::make_navigation_handler(nav);
  EXPECT_TRUE(handler("https://app.zelora.app/a?x=1"));
  EXPECT_EQ(ctx_.current_url->url, "https://app.zelora.app/a?x=1");
  EXPECT_FALSE(handler("http://app.zelora.app/a"));
  EXPECT_FALSE(handler("javascript:void(0)"));
  EXPECT_EQ(ctx_.current_url->url, "https://app.zelora.app/a?x=1");
  EXPECT_EQ(opened, std::vector<std::string>{"http://app.zelora.app/a"});
  EXPECT_EQ(log_text(),
            "ZEL_SMOKE NAV Allow url=https://app.zelora.app/a\n"
            "ZEL_SMOKE NAV OpenExternal url=http://app.zelora.app/a\n"
            "ZEL_SMOKE EXTERNAL_OPEN url=http://app.zelora.app/a\n"
            "ZEL_SMOKE NAV Block url=javascript:\n");
}

}  // namespace
