#include "app/smoke.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_shell.hpp"
#include "support/scratch.hpp"

namespace {

class NavCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ZEL_SMOKE_NAV_CASES");
    ASSERT_TRUE(shell_.add_main_window().ok());
  }
  void TearDown() override { ::unsetenv("ZEL_SMOKE_NAV_CASES"); }
  const std::vector<std::string>& scripts() { return shell_.windows.at("main").scripts; }

  zel::test::Scratch scratch_;
  zel::base::DiagnosticLog log_ = zel::base::open_diagnostic_log_at((scratch_ / "log").string());
  zel::url::Origin target_ = zel::url::parse("https://app.zelora.app/inbox")->origin();
  zel::test::FakeShell shell_;
};

TEST_F(NavCaseTest, RunsOnceOnTheTargetOriginOnly) {
  ::setenv("ZEL_SMOKE_NAV_CASES", "", 1);
  auto loaded = zel::app::smoke_nav_case(shell_.app(), log_, target_);
  ASSERT_TRUE(loaded);
  loaded("zel://localhost/index.html");
  loaded("https://staging.zelora.app/inbox");
  loaded("not an address");
  EXPECT_TRUE(scripts().empty());
  loaded("https://app.zelora.app/other");
  loaded("https://app.zelora.app/inbox");
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_NE(scripts()[0].find("https://example.com/zel-smoke"), std::string::npos);
}

TEST_F(NavCaseTest, NeedsTheVariableAndTheLog) {
  EXPECT_FALSE(zel::app::smoke_nav_case(shell_.app(), log_, target_));
  ::setenv("ZEL_SMOKE_NAV_CASES", "1", 1);
  EXPECT_FALSE(zel::app::smoke_nav_case(shell_.app(), {}, target_));
}

}  // namespace
