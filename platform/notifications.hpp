// Desktop notifications through the freedesktop notification service (org.freedesktop.Notifications
// on the session bus). A click on the notification itself is its "default" action.
#pragma once

#include <stop_token>
#include <string>

#include "base/result.hpp"

namespace zel::platform {

// Who notifications come from: the application name a server shows, and the desktop entry (its file
// name without ".desktop") from which servers take the icon and the per-application settings.
struct NotificationIdentity {
  std::string app_name;
  std::string desktop_entry;
};

// Fixes the identity for the rest of the process. The first call wins; later calls are refused and
// change nothing, so every sender can ask for it without coordinating.
Result<void> set_notification_identity(NotificationIdentity identity);

struct DesktopNotification {
  std::string title;  // plain text
  std::string body;   // plain text; escaped for servers that read markup
};

enum class NotificationResponse {
  None,       // delivered without waiting for the user
  Clicked,    // the user clicked the notification itself
  Dismissed,  // closed, expired, another action taken, or the server went away
};

// How a waiting delivery ended. A server that knows the window may not raise itself (Wayland) sends
// an activation token with the click; handing it to the compositor lets the window come forward.
struct NotificationReply {
  NotificationResponse response = NotificationResponse::None;
  std::string activation_token;  // with Clicked, when the server sent one
};

// Shows the notification at once, silently, without icon or buttons, under the identity set before.
// Without `wait` it returns as soon as the server has taken it (None). With `wait` it blocks the
// calling thread, with no time limit, until the user responds to this notification or it is
// closed, or its server leaves the bus. Fails when there is no session bus or no server.
// Each call has a bus connection and a main context of its own; callable from any thread.
Result<NotificationReply> deliver_notification(const DesktopNotification& notification, bool wait,
                                               const std::stop_token& stop = {});

}  // namespace zel::platform
