// The pure half of the notification commands: the href check, the cut of title and body, and the
// hooks through which the notification service is reached.
#pragma once

#include "base/text.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "shell/app.hpp"

namespace zel::commands {

inline constexpr std::size_t kTitleLimit = 120;  // Unicode scalar values
inline constexpr std::size_t kBodyLimit = 200;
inline constexpr std::size_t kHrefMaxBytes = 512;

// A notification as `notify_desktop` hands it on: title and body already cut, href checked.
struct NotificationRequest {
  std::string title;
  std::string body;
  std::string href;
};

// The notification service, supplied by whoever registers it. An empty hook makes the command
// answer that notifications are unavailable.
struct NotificationHooks {
  // Starts a worker that shows the notification; returns once it has started.
  std::function<Result<void>(const App& app, NotificationRequest request)> show;
  // Starts the system's notification settings without waiting; the start error's text otherwise.
  std::function<Result<void>()> open_settings;
};

// A path inside the service: 1 to 512 bytes, a leading "/" but not "//", no backslash, no "://",
// no C0, DEL or C1 character. Text that is not UTF-8 is refused.
bool href_acceptable(std::string_view href);

using base::cut_scalars;

// {"notifications": "unknown"}: the client neither asks for nor reports the system's permission.
nlohmann::json permission_answer();

}  // namespace zel::commands
