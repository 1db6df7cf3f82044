/*
 * Switches the smoke-test helpers on and off against a fake shell and checks when they act. The
 * first fixture opens a log in a scratch folder, asks for a page-load callback bound to one target
 * origin, feeds it addresses and reads the scripts that reach the main window. The timer test
 * takes its log path from the environment instead, and counts running workers to see whether the
 * timers were armed.
 */
#include "app/smoke.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/fake_shell.hpp"
#include "support/scratch.hpp"
#include "support/settings.hpp"

namespace {

using zel::test::kProduction;

class NavCaseTest : public ::testing::Test {
 protected:
  // A value left in the surrounding environment must not switch the cases on, so the variable is
  // cleared before the test as well as after it.
  void SetUp() override {
    ::unsetenv("ZEL_SMOKE_NAV_CASES");
    ASSERT_TRUE(shell_.add_main_window().ok());
  }
  void TearDown() override { ::unsetenv("ZEL_SMOKE_NAV_CASES"); }
  const std::vector<std::string>& scripts() { return shell_.windows.at("main").scripts; }

  zel::test::Scratch scratch_;
  // Needs scratch_ to exist already: members are initialised in declaration order.
  zel::base::DiagnosticLog log_ = zel::base::open_diagnostic_log_at((scratch_ / "log").string());
  zel::url::Origin target_ = zel::url::parse(kProduction + "/inbox")->origin();
  zel::test::FakeShell shell_;
};

TEST_F(NavCaseTest, RunsOnceOnTheTargetOriginOnly) {
  ::setenv("ZEL_SMOKE_NAV_CASES", "", 1);
  auto loaded = zel::app::smoke_nav_case(shell_.app(), log_, target_);
  ASSERT_TRUE(loaded);
  loaded(zel::test::kBootPage);
  loaded(zel::test::kStaging + "/inbox");
  loaded("not an address");
  EXPECT_TRUE(scripts().empty());
  // Both addresses share the target's origin, so the path plays no part; the second load must not
  // add another script.
  loaded(kProduction + "/other");
  loaded(kProduction + "/inbox");
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_NE(scripts()[0].find(zel::test::kExternal + "/zel-smoke"), std::string::npos);
}

TEST_F(NavCaseTest, NeedsTheVariableAndTheLog) {
  EXPECT_FALSE(zel::app::smoke_nav_case(shell_.app(), log_, target_));
  ::setenv("ZEL_SMOKE_NAV_CASES", "1", 1);
  // The variable is set by now, so the empty log alone must be what prevents a callback.
  EXPECT_FALSE(zel::app::smoke_nav_case(shell_.app(), {}, target_));
}

// Without a usable log there is no smoke-test mode: the close and exit timers are not armed even
// when their variables ask for them. The usable log is the check that the variables arm both.
TEST(SmokeTimers, ArmedOnlyWithAUsableLog) {
  zel::test::Scratch scratch;
  zel::test::write_text(scratch / "plain-file", "not a folder\n");
  std::filesystem::create_directories(scratch / "a-folder");
  struct Case {
    const char* name;
    std::string path;
    std::size_t timers;
  };
  const Case cases[] = {
      {"a folder", (scratch / "a-folder").string(), 0},
      {"below a plain file", (scratch / "plain-file" / "zelora.log").string(), 0},
      {"/proc, which nobody can write", "/proc/zel-unit/zelora.log", 0},
      {"a usable file", (scratch / "logs" / "zelora.log").string(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten minutes outlasts the test, so an armed timer is still waiting when the workers are
    // counted.
    zel::test::EnvScope env{
        {"ZEL_SMOKE_LOG", c.path}, {"ZEL_SMOKE_CLOSE_AFTER_S", "600"}, {"ZEL_SMOKE_EXIT_AFTER_S", "600"}};
    zel::test::FakeShell shell;
    ASSERT_TRUE(shell.add_main_window().ok());
    zel::app::start_smoke_timers(shell.app(), zel::base::open_diagnostic_log());
    EXPECT_EQ(shell.app().shared->workers.running(), c.timers);
  }
}

}  // namespace
