/*
 * Checks which programs are tried to show the notification settings, and how starting one succeeds
 * or fails. The first tests only inspect the command lists for a profile and desktop name. The
 * SettingsOpener tests launch real processes, but PATH holds just a scratch folder, so panels
 * installed on the machine are out of reach. A FIFO lets the launch test hold its script open and
 * prove that the opener does not wait for it.
 */
#include "platform/notification_settings.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using Commands = std::vector<std::vector<std::string>>;

TEST(NotificationSettingsCommands, MacosOpensTheApplicationsPageOfSystemSettings) {
  // The desktop name has no effect here: the single command carries the application's identifier
  // in its URL.
  EXPECT_EQ(
      zel::platform::notification_settings_commands(zel::config::Profile::Macos, "com.zelora.app", "GNOME"),
      (Commands{{"open",
                 "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=com.zelora.app"}}));
}

TEST(NotificationSettingsCommands, LinuxPrefersThePanelOfTheRunningDesktop) {
  const std::vector<std::string> gnome{"gnome-control-center", "notifications"};
  const std::vector<std::string> kde{"systemsettings", "kcm_notifications"};
  const std::vector<std::string> xfce{"xfce4-notifyd-config"};
  const std::vector<std::string> cinnamon{"cinnamon-settings", "notifications"};
  const std::vector<std::string> mate{"mate-notification-properties"};
  const std::vector<std::string> lxqt{"lxqt-config-notificationd"};
  const Commands fixed{gnome, kde, xfce, cinnamon, mate, lxqt};
  struct Case {
    std::string desktop;
    std::vector<std::string> first;
  };
  // The value is a colon-separated list matched without regard to case. Unknown and empty parts
  // are skipped, so "Hyprland:KDE" picks KDE and "::XFCE:" picks Xfce. With no match at all, as
  // for "sway", GNOME's panel comes first.
  const std::vector<Case> cases = {
      {"", gnome},
      {"sway", gnome},
      {"KDE", kde},
      {"ubuntu:GNOME", gnome},
      {"Budgie:GNOME", gnome},
      {"Unity", gnome},
      {"xfce", xfce},
      {"X-Cinnamon", cinnamon},
      {"MATE", mate},
      {"LXQt", lxqt},
      {"Hyprland:KDE", kde},
      {"::XFCE:", xfce},
  };
  for (const Case& c : cases) {
    Commands list = zel::platform::notification_settings_commands(zel::config::Profile::Linux,
                                                                  "com.zelora.app", c.desktop);
    ASSERT_FALSE(list.empty()) << c.desktop;
    EXPECT_EQ(list.front(), c.first) << c.desktop;
    // Every known panel stays a fallback, each once.
    Commands sorted = list, expected = fixed;
    // Sorting both lists ignores the order after the first entry, while a missing or repeated
    // panel still fails.
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << c.desktop;
  }
}

// PATH and XDG_CURRENT_DESKTOP pointed at a throwaway folder of stand-in programs for one test.
class SettingsOpener : public ::testing::Test {
 protected:
  void program(const std::string& name, const std::string& script) {
    fs::path file = dir_ / name;
    zel::test::write_text(file, script);
    // Without the execute bit the script could not be started.
    fs::permissions(file, fs::perms::owner_all);
  }
  // The order matters: dir_ needs scratch_, and env_ needs dir_. Destruction runs in reverse, so
  // the environment scope ends before the folder's owner goes.
  zel::test::Scratch scratch_;
  const fs::path& dir_ = scratch_.path();
  zel::test::EnvScope env_{{"PATH", dir_.string()}, {"XDG_CURRENT_DESKTOP", "XFCE"}};
};

// The writing end of the FIFO `gate`, once a program has opened it for reading; -1 after `limit`.
int open_when_read(const fs::path& gate, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Without a reader, a non-blocking open fails with ENXIO instead of waiting.
    const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK);
    // Success, the deadline or an error other than ENXIO ends the wait; only a missing reader is
    // retried.
    if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(SettingsOpener, StartsTheDesktopsPanelWithoutWaitingForIt) {
  ASSERT_EQ(::mkfifo((dir_ / "gate").c_str(), 0600), 0);
  // Records its own path and arguments, then blocks opening the gate. The record is complete
  // before the gate is opened for reading, so it can be read once open_when_read() succeeds. It
  // uses shell builtins because PATH offers no other tools.
  const std::string script = "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"" + (dir_ / "args").string() +
                             "\"\nread line < \"" + (dir_ / "gate").string() + "\"\n";
  // Both panels are present, so the recorded path shows that the Xfce setting, not mere
  // availability, made the choice.
  program("gnome-control-center", script);
  program("xfce4-notifyd-config", script);

  // The program is still blocked on the gate when the opener returns.
  auto opened = zel::platform::open_notification_settings(zel::config::Profile::Linux, "com.zelora.app");
  ASSERT_TRUE(opened) << opened.error();
  const int gate = open_when_read(dir_ / "gate", std::chrono::seconds(20));
  ASSERT_GE(gate, 0) << "the panel never started";
  // Gives the script the line it waits for, so it can finish.
  ASSERT_EQ(::write(gate, "\n", 1), 1);
  ::close(gate);
  // With no arguments only $0 is printed, followed by one separator.
  EXPECT_EQ(zel::test::read_text(dir_ / "args"), (dir_ / "xfce4-notifyd-config").string() + "|");
}

TEST_F(SettingsOpener, AnswersWhyItCouldNotStart) {
  // Nothing installed: the system's reason the preferred panel cannot start.
  auto none = zel::platform::open_notification_settings(zel::config::Profile::Linux, "com.zelora.app");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find(zel::platform::notification_settings_commands(zel::config::Profile::Linux,
                                                                            "com.zelora.app", "XFCE")
                                  .front()
                                  .front()),
            std::string::npos)
      << none.error();
  // The message is taken from strerror() because its wording depends on the system.
  EXPECT_NE(none.error().find(std::strerror(ENOENT)), std::string::npos) << none.error();

  // The file exists and is executable, but its interpreter does not exist, so starting it fails;
  // the error must name the panel.
  program("xfce4-notifyd-config", "#!/nonexistent/interpreter\n");
  auto broken = zel::platform::open_notification_settings(zel::config::Profile::Linux, "com.zelora.app");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("xfce4-notifyd-config"), std::string::npos) << broken.error();

  // The profile argument selects the command, not the machine the test runs on, and the scratch
  // folder has no "open".
  auto macos = zel::platform::open_notification_settings(zel::config::Profile::Macos, "com.zelora.app");
  ASSERT_FALSE(macos);
  EXPECT_NE(macos.error().find("open"), std::string::npos) << macos.error();
  EXPECT_NE(macos.error().find(std::strerror(ENOENT)), std::string::npos) << macos.error();
}

}  // namespace
