// The "zel-app" command group: notifications, launcher badge, window focus, start at login, and
// the store-update commands that this desktop client does not perform.
#pragma once

#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "commands/notify.hpp"
#include "platform/login_item.hpp"

namespace zel::commands {

inline constexpr const char* kZelAppGroup = "zel-app";

struct ZelAppServices {
  platform::LoginItem login_item;
  NotificationHooks notifications;
};

CommandGroup zel_app_group(ZelAppServices services);

// The answer of the store-update commands for a release channel (ZEL_APP_CHANNEL, or none):
// "play_channel" for exactly "play", "unsupported" otherwise.
std::string store_update_error(const char* channel);

// The badge shown for a count: none for 0, else the count up to 999.
std::optional<std::uint32_t> shown_badge(std::uint32_t count);

}  // namespace zel::commands
