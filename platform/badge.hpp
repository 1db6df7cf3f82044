// The launcher badge on Linux desktops: the com.canonical.Unity.LauncherEntry "Update" signal for
// the application's desktop entry, which docks and task bars (Plasma, Dash to Dock, Unity) show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

#include "base/result.hpp"

namespace zel::platform {

inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";

// "application://<desktop file id>" for an application identifier: the entry is <id>.desktop.
std::string launcher_app_uri(std::string_view identifier);

// The signal's (sa{sv}) parameters: count (int64) and count-visible (boolean); no value hides the
// badge. A floating reference.
GVariant* launcher_entry_update(const std::string& app_uri, std::optional<std::uint32_t> shown);

// Emits the signal on the session bus; the bus's error text when there is none.
Result<void> set_launcher_badge(const std::string& app_uri, std::optional<std::uint32_t> shown);

}  // namespace zel::platform
