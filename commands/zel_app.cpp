/*
 * Answers the page's calls for desktop notifications, the launcher badge, window focus and start
 * at login, and refuses the store-update commands. zel_app_group moves the services into one
 * shared read-only object, and the handlers that need it hold a reference, so it lives as long as
 * they do. Handlers that take arguments decode them before acting and return the first error met,
 * so a malformed call changes nothing.
 */
#include "commands/zel_app.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "commands/args.hpp"
#include "commands/table.hpp"
#include "shell/app.hpp"
#include "window/resident.hpp"

namespace zel::commands {

namespace {

using nlohmann::json;

constexpr std::uint32_t kBadgeMax = 999;

CommandAnswer notify_desktop(const CommandCall& call, const NotificationHooks& hooks) {
  constexpr std::string_view cmd = "notify_desktop";
  Result<std::string> title = text_arg(call.args, "title", cmd);
  if (!title) return error_of(title);
  Result<std::string> body = text_arg(call.args, "body", cmd);
  if (!body) return error_of(body);
  Result<std::string> href = text_arg(call.args, "href", cmd);
  if (!href) return error_of(href);
  // Checked ahead of the hook, so a bad link is reported as "invalid href" even where
  // notifications are not available.
  if (!href_acceptable(href.value())) return fail("invalid href");
  if (!hooks.show) return fail("notifications are not available");
  // Overlong title and body are cut to their limits rather than refused; href goes on whole, as a
  // shortened address would lead elsewhere.
  NotificationRequest request{base::cut_scalars(title.value(), kTitleLimit),
                              base::cut_scalars(body.value(), kBodyLimit), std::move(href).value()};
  if (auto started = hooks.show(*call.app, std::move(request)); !started) return error_of(started);
  return json(nullptr);
}

// The hook may be unset, so it is tested before the call and its absence becomes an ordinary error
// answer.
CommandAnswer open_notification_settings(const NotificationHooks& hooks) {
  if (!hooks.open_settings) return fail("notification settings are not available");
  if (auto started = hooks.open_settings(); !started) return error_of(started);
  return json(nullptr);
}

CommandAnswer set_badge(const CommandCall& call) {
  Result<std::uint32_t> count = count_arg(call.args, "count", "set_badge");
  if (!count) return error_of(count);
  const App& app = *call.app;
  std::optional<std::uint32_t> shown = shown_badge(count.value());
  // The badge belongs to the application, set through the main window whoever called.
  Result<void> set = on_main(app, [&]() -> Result<void> {
    // Without a main window there is nothing to carry the badge, and the call counts as done
    // rather than failed.
    if (!app.shell->has_window(kMainWindow)) return {};
    return app.shell->set_badge(kMainWindow, shown);
  });
  if (!set) return error_of(set);
  return json(nullptr);
}

CommandAnswer focus_window(const CommandCall& call) {
  window::reveal_main_window(*call.app);
  return json(nullptr);
}

CommandAnswer autostart_set(const CommandCall& call, const platform::LoginItem& item) {
  Result<bool> enabled = flag_arg(call.args, "enabled", "autostart_set");
  if (!enabled) return error_of(enabled);
  Result<void> changed =
      enabled.value() ? platform::enable_login_item(item) : platform::disable_login_item(item);
  if (!changed) return error_of(changed);
  // The state is read back from the login item instead of echoing `enabled`, so the page learns
  // what is in force after the change.
  return json(platform::login_item_enabled(item));
}

}  // namespace

// The null test has to come first: getenv gives null for an unset variable, which strcmp must not
// receive. The comparison is exact, so "Play" yields "unsupported".
std::string store_update_error(const char* channel) {
  return channel != nullptr && std::strcmp(channel, "play") == 0 ? "play_channel" : "unsupported";
}

std::optional<std::uint32_t> shown_badge(std::uint32_t count) {
  // Zero leaves before the cap, since min would pass it on as a badge reading 0. A count of 1500
  // becomes 999.
  if (count == 0) return std::nullopt;
  return std::min(count, kBadgeMax);
}

CommandGroup zel_app_group(ZelAppServices services) {
  auto s = std::make_shared<const ZelAppServices>(std::move(services));
  // Read at the time of each call: the channel may be set for one run of a test.
  auto store_update = [](const CommandCall&) -> CommandAnswer {
    return fail(store_update_error(std::getenv("ZEL_APP_CHANNEL")));
  };
  CommandTable table{
      {"notify_desktop", [s](const CommandCall& c) { return notify_desktop(c, s->notifications); }},
      {"permission_status", [](const CommandCall&) -> CommandAnswer { return permission_answer(); }},
      {"request_notification_permission",
       [](const CommandCall&) -> CommandAnswer { return permission_answer(); }},
      {"open_notification_settings",
       [s](const CommandCall&) { return open_notification_settings(s->notifications); }},
      {"set_badge", set_badge},
      {"focus_window", focus_window},
      {"autostart_set", [s](const CommandCall& c) { return autostart_set(c, s->login_item); }},
      {"autostart_status",
       [s](const CommandCall&) -> CommandAnswer {
         return json(platform::login_item_enabled(s->login_item));
       }},
      {"update_start", store_update},
      {"update_status", store_update},
      {"update_install", store_update},
      {"open_install_settings", store_update},
      {"play_update_info", [](const CommandCall&) -> CommandAnswer { return fail("unsupported"); }},
  };
  return CommandGroup{kZelAppGroup, table_dispatcher(std::move(table))};
}

}  // namespace zel::commands
