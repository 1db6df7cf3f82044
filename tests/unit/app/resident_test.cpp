/*
 * Drives the window event handlers and the startup path against a fake shell, with no real window
 * involved. The fake keeps its windows in a map and records the steps asked of it by name, while
 * the handlers write to a real log file in a scratch folder. A test delivers an event, then
 * compares window state, recorded steps and log text. The fixture's setup must install the handler
 * before events are delivered, since the tests reach it through the shell.
 */
#include "window/resident.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/startup.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch.hpp"
#include "support/settings.hpp"

namespace fs = std::filesystem;

namespace {

using zel::RunEventKind;
using zel::test::FakeShell;

class ResidentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = zel::base::open_diagnostic_log_at((dir_ / "smoke.log").string());
    title_ = std::make_shared<zel::window::PageTitle>();
    ASSERT_TRUE(shell_.add_main_window().ok());
    shell_.handler = zel::window::make_run_event_handler(title_, log_);
    // Drops whatever setup recorded, since the tests compare the whole list exactly.
    shell_.calls.clear();
  }
  std::string log_text() const { return zel::test::read_text(dir_ / "smoke.log"); }

  zel::test::Scratch scratch_;
  // Refers into scratch_, so scratch_ must stay declared above it. Reverse destruction also ends
  // the log and the shell before the folder object.
  const fs::path& dir_ = scratch_.path();
  zel::base::DiagnosticLog log_;
  zel::window::PageTitleRef title_;
  FakeShell shell_;
};

TEST_F(ResidentTest, CloseOfMainHidesInsteadUnlessQuitting) {
  EXPECT_TRUE(shell_.deliver(RunEventKind::CloseRequested, "main"));
  EXPECT_TRUE(shell_.has_window("main"));
  EXPECT_FALSE(shell_.windows.at("main").geometry.visible);
  EXPECT_EQ(log_text(), "ZEL_SMOKE CLOSE_HIDDEN\n");

  // The same event now gets the opposite answer: false lets the close go through and the window
  // leaves the map. The log still holds its one earlier line, so a real close adds nothing.
  shell_.app().shared->quitting = true;
  EXPECT_FALSE(shell_.deliver(RunEventKind::CloseRequested, "main"));
  EXPECT_FALSE(shell_.has_window("main"));
  EXPECT_EQ(log_text(), "ZEL_SMOKE CLOSE_HIDDEN\n");
}

TEST_F(ResidentTest, OtherEventsAndWindowsAreLeftAlone) {
  EXPECT_FALSE(shell_.deliver(RunEventKind::CloseRequested, "other"));
  EXPECT_FALSE(shell_.deliver(RunEventKind::ExitRequested));
  EXPECT_FALSE(shell_.deliver(RunEventKind::Exit));
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_EQ(log_text(), "");
}

TEST_F(ResidentTest, ReopenRevealsEachStepEvenWhenOneFails) {
  shell_.windows.at("main").geometry.minimized = true;
  // A failing step is still recorded, so the list shows that "focus" was tried after "show"
  // failed.
  shell_.failing = {"show"};
  shell_.deliver(RunEventKind::Reopen);
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_FALSE(shell_.windows.at("main").geometry.minimized);
}

// The shell calls the handler on the main thread, where the window is revealed at once.
TEST_F(ResidentTest, SecondInstanceLogsAndReveals) {
  auto handler = zel::window::make_second_instance_handler(title_, log_);
  handler(shell_.app(), {"zelora", "--x"}, "/");
  EXPECT_EQ(shell_.posted(), 0U);
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_EQ(log_text(), "ZEL_SMOKE SECOND_INSTANCE\n");
}

TEST_F(ResidentTest, RevealWithoutWindowDoesNothing) {
  shell_.windows.clear();
  zel::window::reveal_main_window(shell_.app());
  EXPECT_TRUE(shell_.calls.empty());
}

TEST(Startup, StartRecordsThenChannel) {
  zel::test::Scratch scratch;
  auto log = zel::base::open_diagnostic_log_at((scratch / "smoke.log").string());
  zel::app::log_start(log);
  // The exact match fixes the order of both lines and the version text, so a new version means
  // editing this string.
  EXPECT_EQ(zel::test::read_text(scratch / "smoke.log"),
            "ZEL_SMOKE START version=0.4.1\nZEL_SMOKE channel=none\n");
}

TEST(Startup, SetupBuildsTheMainWindowOnTheBootPage) {
  // The window-state store of a throwaway config folder, never the user's; the variables are put
  // back before the folder goes.
  zel::test::Scratch config_home;
  zel::test::EnvScope env{{"ZEL_APP_URL", std::nullopt}, {"XDG_CONFIG_HOME", config_home.path().string()}};
  FakeShell shell;
  shell.arguments = {"zelora", "--hidden"};
  ASSERT_TRUE(zel::app::run_on(shell, {}) == 0);
  ASSERT_TRUE(shell.has_window("main"));
  const auto& w = shell.windows.at("main");
  EXPECT_EQ(w.options.entry.url, "index.html");
  EXPECT_EQ(w.options.entry.url_kind, zel::config::WindowUrlKind::App);
  EXPECT_TRUE(w.options.entry.create);
  EXPECT_EQ(w.options.init_scripts.size(), 2u);
  // The search includes both quotes, so the address must stand as a whole string ending in /inbox;
  // a longer path would not match.
  EXPECT_NE(w.options.init_scripts[0].find("\"" + zel::test::kProduction + "/inbox\""), std::string::npos);
  EXPECT_NE(w.options.init_scripts[1].find("__ZEL_APP__"), std::string::npos);
  EXPECT_FALSE(w.geometry.visible);  // "--hidden"
}

}  // namespace
