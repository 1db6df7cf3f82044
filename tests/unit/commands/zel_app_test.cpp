/*
 * Checks what the zel-app commands answer to a page and what they do to the window, the login item
 * and the notification hooks. Each ZelApp test gets a fresh CommandsWorld, whose fakes record what
 * reaches them. The call helper goes straight to the group's dispatcher and flattens the answer to
 * text, which tests compare along with the recorded calls or the autostart file. ZEL_APP_CHANNEL
 * belongs to the whole process, so the test that sets it unsets it at the end.
 */
#include "commands/zel_app.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/support.hpp"

namespace {

using nlohmann::json;
using zel::test::CommandsWorld;
using zel::test::shown_answer;

namespace fs = std::filesystem;

class ZelApp : public ::testing::Test {
 protected:
  std::string call(std::string_view command, json args = json::object()) {
    return shown_answer(w.call("zel-app", command, std::move(args)));
  }
  std::string entry_text() const { return zel::test::read_text(w.login_item.file); }
  CommandsWorld w;
};

// The commands are called without arguments, so several answer with an error. That is enough, as
// only "not handled" would mean an unknown name.
TEST_F(ZelApp, KnowsItsThirteenCommandsByExactName) {
  for (const char* name :
       {"notify_desktop", "permission_status", "request_notification_permission",
        "open_notification_settings", "set_badge", "focus_window", "autostart_set", "autostart_status",
        "update_start", "update_status", "update_install", "open_install_settings", "play_update_info"}) {
    EXPECT_NE(call(name), "not handled") << name;
  }
  for (const char* name :
       {"Set_badge", "set_badge ", " set_badge", "setBadge", "push_show", "", "register_listener"}) {
    EXPECT_EQ(call(name), "not handled") << name;
  }
}

TEST_F(ZelApp, BadgeShowsUpTo999AndZeroRemovesIt) {
  ASSERT_TRUE(w.shell.hide_window("main"));
  // Drops the calls recorded so far, so the last loop sees only what set_badge does.
  w.shell.calls.clear();
  for (std::uint32_t count : {0u, 1u, 998u, 999u, 1000u, 4294967295u}) {
    EXPECT_EQ(call("set_badge", {{"count", count}}), "value:null") << count;
  }
  // Zero becomes no badge, 1 to 999 pass unchanged, and both 1000 and 4294967295 are cut to 999.
  EXPECT_EQ(w.shell.badges, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 1, 998, 999, 999, 999}));
  // Setting the badge never brings the hidden window back.
  EXPECT_FALSE(w.shell.windows.at("main").geometry.visible);
  for (const auto& c : w.shell.calls) EXPECT_EQ(c, "badge main");
}

// Parsing keeps the kind of number: 3.0 and 1e0 become floating point and are refused although
// they are whole. 4294967296 is one more than 32 bits can hold.
TEST_F(ZelApp, BadgeRefusesCountsThatAreNotU32) {
  for (const char* bad : {"3.0", "-1", "4294967296", "\"1\"", "null", "true", "1e0"}) {
    std::string answer = call("set_badge", {{"count", json::parse(bad)}});
    EXPECT_TRUE(answer.starts_with("error:invalid argument `count` of command set_badge"))
        << bad << " -> " << answer;
  }
  EXPECT_EQ(call("set_badge", {{"other", 1}}),
            "error:invalid argument `count` of command set_badge: command set_badge requires this key");
  EXPECT_TRUE(w.shell.badges.empty());
  // Extra keys are ignored.
  EXPECT_EQ(call("set_badge", {{"count", 2}, {"label", "x"}}), "value:null");
}

TEST_F(ZelApp, BadgeWithoutMainWindowIsNoErrorAndShellErrorsAreAnswered) {
  w.shell.failing = {"badge"};
  EXPECT_EQ(call("set_badge", {{"count", 5}}), "error:refused");
  // With the window gone the answer is null, although the shell is still set to refuse badges.
  w.shell.windows.erase("main");
  EXPECT_EQ(call("set_badge", {{"count", 5}}), "value:null");
  EXPECT_TRUE(w.shell.badges.empty());
}

TEST_F(ZelApp, FocusRevealsMainAndAlwaysAnswersNull) {
  ASSERT_TRUE(w.shell.hide_window("main"));
  w.shell.calls.clear();
  EXPECT_EQ(call("focus_window", {{"ignored", true}}), "value:null");
  EXPECT_EQ(w.shell.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
  EXPECT_TRUE(w.shell.windows.at("main").geometry.visible);

  w.shell.calls.clear();
  // All three steps fail now, yet each is still tried in the same order and the page gets null.
  w.shell.failing = {"unminimize", "show", "focus"};
  EXPECT_EQ(call("focus_window"), "value:null");
  EXPECT_EQ(w.shell.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  w.shell.windows.erase("main");
  EXPECT_EQ(call("focus_window"), "value:null");
}

// The variable changes while the process runs and the answers must follow, so the channel cannot
// be remembered from an earlier call. Only the exact text play counts; another letter case, a
// space or a byte that is not valid UTF-8 gives unsupported.
TEST_F(ZelApp, StoreUpdateCommandsAnswerAfterTheChannelReadAtCallTime) {
  struct Case {
    const char* channel;  // nullptr: unset
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"play", "error:play_channel"},   {"Play", "error:unsupported"}, {"play ", "error:unsupported"},
      {" play", "error:unsupported"},   {"", "error:unsupported"},     {nullptr, "error:unsupported"},
      {"pla\xff", "error:unsupported"},
  };
  for (const Case& c : cases) {
    if (c.channel != nullptr) {
      ::setenv("ZEL_APP_CHANNEL", c.channel, 1);
    } else {
      ::unsetenv("ZEL_APP_CHANNEL");
    }
    for (const char* command : {"update_start", "update_status", "update_install", "open_install_settings"}) {
      EXPECT_EQ(call(command), c.answer) << command << " with " << (c.channel ? c.channel : "(unset)");
    }
    // Does not depend on the channel, unlike the four commands above.
    EXPECT_EQ(call("play_update_info"), "error:unsupported");
  }
  ::unsetenv("ZEL_APP_CHANNEL");
}

TEST_F(ZelApp, AutostartWritesTheEntryAndReportsWhetherTheFileExists) {
  EXPECT_EQ(call("autostart_status"), "value:false");
  EXPECT_EQ(call("autostart_set", {{"enabled", true}}), "value:true");
  EXPECT_EQ(call("autostart_status"), "value:true");
  // The newlines on both sides make this match the whole Exec line.
  EXPECT_NE(entry_text().find("\nExec=" + w.login_item.program + " --hidden\n"), std::string::npos)
      << entry_text();

  // Already on: rewritten, still on.
  std::ofstream(w.login_item.file) << "stale";
  EXPECT_EQ(call("autostart_set", {{"enabled", true}}), "value:true");
  // The stale text is gone, so switching on again replaces the file and does not just find it
  // present.
  EXPECT_TRUE(entry_text().starts_with("[Desktop Entry]\n"));

  // Removed by hand: off.
  fs::remove(w.login_item.file);
  EXPECT_EQ(call("autostart_status"), "value:false");

  // Off twice: no error.
  EXPECT_EQ(call("autostart_set", {{"enabled", false}}), "value:false");
  EXPECT_EQ(call("autostart_set", {{"enabled", false}}), "value:false");
}

TEST_F(ZelApp, AutostartRefusesNonBooleansAndChangesNothing) {
  for (const char* bad : {"1", "0", "\"true\"", "null"}) {
    std::string answer = call("autostart_set", {{"enabled", json::parse(bad)}});
    EXPECT_TRUE(answer.starts_with("error:invalid argument `enabled` of command autostart_set")) << answer;
  }
  EXPECT_TRUE(call("autostart_set").starts_with("error:invalid argument `enabled`"));
  // After all refusals, the missing key included, no entry may have appeared.
  EXPECT_FALSE(fs::exists(w.login_item.file));
}

TEST_F(ZelApp, AutostartAnswersTheFailureWhenTheFolderCannotBeMade) {
  // A file where the autostart folder should be: even root cannot create the folder.
  fs::create_directories(w.login_item.file.parent_path().parent_path());
  std::ofstream(w.login_item.file.parent_path()) << "in the way";
  std::string answer = call("autostart_set", {{"enabled", true}});
  EXPECT_TRUE(answer.starts_with("error:cannot create " + w.login_item.file.parent_path().string() + ": "))
      << answer;
  // The failed attempt leaves the state off, and switching off still succeeds with the path
  // blocked, because there is no entry to remove.
  EXPECT_EQ(call("autostart_status"), "value:false");
  EXPECT_EQ(call("autostart_set", {{"enabled", false}}), "value:false");
}

TEST_F(ZelApp, NotifyDecodesInOrderChecksTheHrefAndCuts) {
  // Both keys are wrong here; the title's error comes back because it is decoded first.
  EXPECT_EQ(call("notify_desktop", {{"title", 1}, {"href", 5}}),
            "error:invalid argument `title` of command notify_desktop: expected a string, got the integer 1");
  EXPECT_EQ(
      call("notify_desktop", {{"title", "t"}, {"body", "b"}}),
      "error:invalid argument `href` of command notify_desktop: command notify_desktop requires this key");
  // This begins with a slash, but a browser reads it as the address of another host, so a leading
  // slash alone is not enough.
  EXPECT_EQ(call("notify_desktop", {{"title", "t"}, {"body", "b"}, {"href", "//evil.example"}}),
            "error:invalid href");
  EXPECT_TRUE(w.shown.empty());

  std::string title(121, 't');
  std::string body(200, 'b');
  EXPECT_EQ(call("notify_desktop", {{"title", title}, {"body", body}, {"href", "/inbox/7"}, {"extra", 1}}),
            "value:null");
  ASSERT_EQ(w.shown.size(), 1u);
  // The 121st character is cut off, while a body of 200 passes whole.
  EXPECT_EQ(w.shown[0].title, std::string(120, 't'));
  EXPECT_EQ(w.shown[0].body, body);
  EXPECT_EQ(w.shown[0].href, "/inbox/7");
}

TEST_F(ZelApp, PermissionAnswersAreFixedAndSettingsGoToTheHook) {
  EXPECT_EQ(call("permission_status"), R"(value:{"notifications":"unknown"})");
  EXPECT_EQ(call("request_notification_permission", {{"x", 1}}), R"(value:{"notifications":"unknown"})");
  EXPECT_EQ(call("open_notification_settings"), "value:null");
  EXPECT_EQ(w.settings_opened, 1);
}

TEST(ZelAppWithoutNotificationService, SaysSoInsteadOfPretending) {
  zel::test::FakeShell shell;
  // No hooks are given here, so the command has nothing to show a notification with and must
  // answer with an error.
  zel::CommandGroup group = zel::commands::zel_app_group({});
  zel::CommandCall c;
  c.app = &shell.app();
  c.args = {{"title", "t"}, {"body", "b"}, {"href", "/"}};
  EXPECT_EQ(shown_answer(group.dispatch("notify_desktop", c)), "error:notifications are not available");
  // The href is still checked first.
  c.args["href"] = "x";
  EXPECT_EQ(shown_answer(group.dispatch("notify_desktop", c)), "error:invalid href");
}

}  // namespace
