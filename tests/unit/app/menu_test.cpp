/*
 * Runs the menus and the whole setup step against a fake shell, which records window, menu and
 * tray operations in order instead of performing them. The menu tests install the menu and then
 * activate items by id, looking at what reached the main window. The setup tests run the real
 * builder with a throwaway config folder and log, and compare the recorded order, the resulting
 * geometry and the log text. Failures are injected by naming the shell operation that should fail.
 */
#include "window/menu.hpp"

#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "app/tray.hpp"
#include "shell/accelerator.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch.hpp"
#include "window/main_window.hpp"
#include "window/window_state.hpp"

namespace fs = std::filesystem;

namespace {

using zel::test::FakeShell;

TEST(AppMenu, EveryShortcutOfTheGoMenuParses) {
  zel::Submenu go = zel::window::navigation_menu();
  EXPECT_EQ(go.label, "이동");
  ASSERT_EQ(go.items.size(), 3u);
  for (const auto& item : go.items) {
    SCOPED_TRACE(item.id);
    EXPECT_TRUE(item.enabled);
    // Each shortcut is parsed under both profiles, since one that only a single platform accepts
    // would otherwise go unnoticed.
    EXPECT_TRUE(zel::parse_accelerator(item.accelerator, zel::ShortcutProfile::Linux).has_value());
    EXPECT_TRUE(zel::parse_accelerator(item.accelerator, zel::ShortcutProfile::Macos).has_value());
  }
}

// Ids are matched exactly, so "Reload" with a capital does nothing while "reload" reloads once.
// Ids that belong to other menus or the tray must pass through without a reload, a script or an
// exit.
TEST(AppMenu, ItemsActOnTheMainWindowsPageOnly) {
  struct Case {
    const char* id;
    int reloads;
    std::vector<std::string> scripts;
  };
  const Case cases[] = {
      {"reload", 1, {}},
      {"back", 0, {"history.back()"}},
      {"forward", 0, {"history.forward()"}},
      // The default menus' items and the tray's are someone else's.
      {"copy", 0, {}},
      {"quit", 0, {}},
      {zel::app::kTrayOpenItem, 0, {}},
      {zel::app::kTrayQuitItem, 0, {}},
      {"Reload", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new shell for each case keeps reloads and scripts from adding up across cases.
    FakeShell shell;
    // A hidden window's page is acted on, and the window stays hidden.
    ASSERT_TRUE(shell.add_main_window(/*visible=*/false).ok());
    ASSERT_TRUE(zel::window::install_app_menu(shell.app()).ok());
    shell.activate_menu(c.id);
    const auto& w = shell.windows.at("main");
    EXPECT_EQ(w.reloads, c.reloads);
    EXPECT_EQ(w.scripts, c.scripts);
    EXPECT_FALSE(w.geometry.visible);
    EXPECT_FALSE(shell.exit_code.has_value());
  }
}

TEST(AppMenu, NothingWithoutAMainWindow) {
  FakeShell shell;
  ASSERT_TRUE(zel::window::install_app_menu(shell.app()).ok());
  // Installing the menu is itself recorded, so the list is emptied to leave only what the
  // activations cause.
  shell.calls.clear();
  for (const char* id : {"reload", "back", "forward"}) {
    shell.activate_menu(id);
  }
  EXPECT_TRUE(shell.calls.empty());
}

// The setup step end to end on the fake shell, with a store in a throwaway config folder.
class SetupTest : public ::testing::Test {
 protected:
  // Must stay declared before env_, whose initialiser builds the config path from it; members are
  // initialised in declaration order.
  zel::test::Scratch dir_;
  zel::test::EnvScope env_{{"XDG_CONFIG_HOME", (dir_ / "config").string()},
                           {"ZEL_APP_URL", std::nullopt},
                           {"ZEL_SMOKE_CLOSE_AFTER_S", std::nullopt},
                           {"ZEL_SMOKE_EXIT_AFTER_S", std::nullopt}};
  FakeShell shell_;

  // Runs the complete setup with the given arguments and returns everything it logged. The exit
  // status is checked with EXPECT because the ASSERT macros return without a value and do not
  // compile in a function that returns a string.
  std::string run(std::vector<std::string> args) {
    shell_.arguments = std::move(args);
    auto log = zel::base::open_diagnostic_log_at((dir_ / "smoke.log").string());
    EXPECT_EQ(zel::app::run_on(shell_, log), 0);
    return zel::test::read_text(dir_ / "smoke.log");
  }
};

TEST_F(SetupTest, WindowComesUpWithItsSavedGeometryThenMenuThenTray) {
  // The record has to be on disk before run(), because the setup reads it while bringing the
  // window up. Its path lies under the folder that env_ sets as XDG_CONFIG_HOME.
  zel::window::WindowStateRecord saved;
  saved.width = 1000, saved.height = 640, saved.x = 30, saved.y = 40, saved.has_position = true;
  ASSERT_TRUE(zel::window::write_window_state_file(dir_ / "config/com.zelora.app/window-state.json",
                                                   {{"main", saved}})
                  .ok());
  std::string log = run({"zelora"});
  // Shown only once the saved geometry is on it.
  EXPECT_EQ(shell_.calls,
            (std::vector<std::string>{"create main", "geometry main", "show main", "menu", "tray zel"}));
  const auto& g = shell_.windows.at("main").geometry;
  EXPECT_EQ(std::tie(g.width, g.height, g.x, g.y, g.visible), std::make_tuple(1000, 640, 30, 40, true));
  // Three default menus come first and the navigation menu is added last, which puts it at index
  // 3. ASSERT stops the test before the indexed reads if the count differs.
  ASSERT_EQ(shell_.app_menu.size(), 4u);
  EXPECT_EQ(shell_.app_menu[0].label, "파일");
  EXPECT_EQ(shell_.app_menu[3].label, "이동");
  EXPECT_EQ(log, "ZEL_SMOKE START version=0.4.1\nZEL_SMOKE channel=none\nZEL_SMOKE TRAY_READY\n");
}

TEST_F(SetupTest, HiddenStartNeverShowsTheWindow) {
  run({"zelora", "--hidden"});
  // Compared with a normal start, "show main" is gone because of the flag, and "geometry main" is
  // missing because this test saves no window state. Menu and tray are still set up.
  EXPECT_EQ(shell_.calls, (std::vector<std::string>{"create main", "menu", "tray zel"}));
  EXPECT_FALSE(shell_.windows.at("main").geometry.visible);
}

// Calls the shell directly because run() expects status 0. TRAY_READY may only be logged once the
// tray exists, so a failed creation must leave it out of the log.
TEST_F(SetupTest, AFailingTrayFailsTheSetupWithoutTrayReady) {
  shell_.failing = {"create_tray"};
  shell_.arguments = {"zelora"};
  auto log_file = dir_ / "smoke.log";
  auto log = zel::base::open_diagnostic_log_at(log_file.string());
  auto builder = zel::app::make_app_builder(std::make_shared<zel::window::PageTitle>(), log);
  auto status = shell_.run(std::move(builder), {});
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(zel::test::read_text(log_file).find("TRAY_READY"), std::string::npos);
}

TEST_F(SetupTest, AFailingMenuFailsTheSetup) {
  shell_.failing = {"set_app_menu"};
  shell_.arguments = {"zelora"};
  auto status = shell_.run(zel::app::make_app_builder(std::make_shared<zel::window::PageTitle>(), {}), {});
  EXPECT_FALSE(status.ok());
  // The menu is installed before the tray, so a failure there must stop the setup before a tray is
  // created.
  EXPECT_FALSE(shell_.tray.has_value());
}

}  // namespace

namespace {

// Flattens each menu to one line so that order, grouping and shortcuts are compared together. A
// separator becomes "|", an item with a shortcut becomes "quit=CmdOrCtrl+Q", and one without is
// just its id, as in "undo".
TEST(DefaultMenus, OfferTheShellsStandardItemsInTheirGroups) {
  std::vector<std::string> layout;
  for (const zel::Submenu& menu : zel::window::default_menus()) {
    std::string line = menu.label + ":";
    for (const zel::MenuItem& item : menu.items) {
      line += " " + (item.id == zel::kMenuSeparator
                         ? std::string("|")
                         : item.id + (item.accelerator.empty() ? "" : "=" + item.accelerator));
    }
    layout.push_back(line);
  }
  EXPECT_EQ(layout, (std::vector<std::string>{
                        "파일: close-window=CmdOrCtrl+W | quit=CmdOrCtrl+Q",
                        "편집: undo redo | cut copy paste select-all",
                        "창: minimize zoom",
                    }));
}

}  // namespace
