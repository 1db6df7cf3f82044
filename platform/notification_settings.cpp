#include "platform/notification_settings.hpp"
#include "platform/glib_handles.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace zel::platform {

namespace {

struct DesktopPanel {
  std::string_view desktop;  // an XDG_CURRENT_DESKTOP entry, compared without case
  // The program comes first and must be present, since the PATH search reads element 0.
  std::vector<std::string> command;
};

const std::array<DesktopPanel, 7>& desktop_panels() {
  static const std::array<DesktopPanel, 7> panels{{
      {"GNOME", {"gnome-control-center", "notifications"}},
      {"Unity", {"gnome-control-center", "notifications"}},
      {"KDE", {"systemsettings", "kcm_notifications"}},
      {"XFCE", {"xfce4-notifyd-config"}},
      {"X-Cinnamon", {"cinnamon-settings", "notifications"}},
      {"MATE", {"mate-notification-properties"}},
      {"LXQt", {"lxqt-config-notificationd"}},
  }};
  return panels;
}

// Sizes are compared first because a view into the desktop list has no terminator of its own; the
// bounded comparison then stays inside both.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Keeps the earliest position of a repeated command: GNOME and Unity share one, so seven table
// rows give six commands.
void add_once(std::vector<std::vector<std::string>>& list, const std::vector<std::string>& command) {
  if (std::find(list.begin(), list.end(), command) == list.end()) list.push_back(command);
}

}  // namespace

std::string macos_notification_settings_address(std::string_view identifier) {
  return "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=" + std::string(identifier);
}

std::vector<std::vector<std::string>> notification_settings_commands(config::Profile profile,
                                                                     std::string_view identifier,
                                                                     std::string_view current_desktop) {
  if (profile == config::Profile::Macos) return {{"open", macos_notification_settings_address(identifier)}};
  std::vector<std::vector<std::string>> list;
  // Takes one name per round, leftmost first. "ubuntu:GNOME" splits at 6: "ubuntu" matches no row,
  // then "GNOME" finds no colon, is taken whole, and empties the view to end the loop.
  while (!current_desktop.empty()) {
    std::size_t colon = current_desktop.find(':');
    std::string_view name = current_desktop.substr(0, colon);
    current_desktop =
        colon == std::string_view::npos ? std::string_view{} : current_desktop.substr(colon + 1);
    for (const DesktopPanel& panel : desktop_panels()) {
      if (same_name(panel.desktop, name)) add_once(list, panel.command);
    }
  }
  // Panels already listed keep their rank. For "KDE" the list is systemsettings, then
  // gnome-control-center, xfce4-notifyd-config and the rest in table order.
  for (const DesktopPanel& panel : desktop_panels()) add_once(list, panel.command);
  return list;
}

Result<void> open_notification_settings(config::Profile profile, std::string_view identifier) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const std::vector<std::vector<std::string>> commands =
      notification_settings_commands(profile, identifier, desktop != nullptr ? desktop : "");
  if (commands.empty()) return fail("no notification settings program is known for this platform");
  // The first one installed; with none, the preferred one is started anyway, so that the answer is
  // the system's own reason it cannot run.
  std::vector<std::string> chosen = commands.front();
  for (const std::vector<std::string>& command : commands) {
    if (OwnedText found = adopt(g_find_program_in_path(command[0].c_str()))) {
      chosen = command;
      chosen[0] = found.get();  // the very file found, so an error names it
      break;
    }
  }
  std::vector<gchar*> argv;
  argv.reserve(chosen.size() + 1);
  for (std::string& arg : chosen) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate process
  // that exits at once, so nobody has to wait for the settings window to close.
  GErrorHolder error;
  const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                         nullptr, error.out());
  if (!started) {
    return fail(error.text("the notification settings could not be started"));
  }
  return {};
}

}  // namespace zel::platform
