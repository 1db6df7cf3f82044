// Opening the system's notification settings: "open" with the System Settings address of the
// application in the macOS profile; on Linux the notification panel of the running desktop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/profile.hpp"

namespace zel::platform {

// "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=" + identifier.
std::string macos_notification_settings_address(std::string_view identifier);

// Command lines that open the notification settings, best first; the first whose program is on
// PATH is used. macOS profile: "open" with the settings address. Linux: the notification panel of
// each desktop named in `current_desktop` (XDG_CURRENT_DESKTOP, a colon-separated list), then
// every known panel in a fixed order, so a session that names no known desktop still gets one:
//   GNOME, Unity, Budgie ("...:GNOME")  gnome-control-center notifications
//   KDE                                 systemsettings kcm_notifications
//   XFCE                                xfce4-notifyd-config
//   X-Cinnamon                          cinnamon-settings notifications
//   MATE                                mate-notification-properties
//   LXQt                                lxqt-config-notificationd
std::vector<std::vector<std::string>> notification_settings_commands(config::Profile profile,
                                                                     std::string_view identifier,
                                                                     std::string_view current_desktop);

// Starts the first available command without waiting for it and without capturing its output;
// the child is never left as a zombie. The error text when none is on PATH or it cannot start.
Result<void> open_notification_settings(config::Profile profile, std::string_view identifier);

}  // namespace zel::platform
