#include "platform/notifications.hpp"

#include "platform/glib_handles.hpp"

#include <gio/gio.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace zel::platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kClickAction = "default";

std::mutex identity_lock;
std::optional<NotificationIdentity> identity;  // guarded by identity_lock

NotificationIdentity current_identity() {
  std::lock_guard<std::mutex> g(identity_lock);
  return identity.value_or(NotificationIdentity{});
}

// D-Bus strings must be UTF-8 without NUL; text from elsewhere gets U+FFFD for what is not, so a
// NUL inside a page's text no longer cuts off the rest.
std::string valid_utf8(const std::string& text) {
  return take_text(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

// Servers that announce "body-markup" read the body as markup: escape it so that "<", "&" and
// tags from the page show as typed instead of formatting or links.
bool server_reads_body_markup(GDBusConnection* bus) {
  Owned<GVariant> caps = adopt(g_dbus_connection_call_sync(bus, kService, kPath, kInterface,
                                                           "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!caps) return false;
  Owned<GVariant> list = adopt(g_variant_get_child_value(caps.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const gchar* cap = nullptr;
  while (g_variant_iter_next(&iter, "&s", &cap)) {
    if (std::strcmp(cap, "body-markup") == 0) return true;
  }
  return false;
}

// What a waiting delivery learns from the bus. The signal callbacks fill it in on the worker's own
// main context, which runs only after the server has answered with the notification's id, so
// signals that come early wait in the queue until `id` and `server` are known.
struct Watch {
  std::string server;  // unique bus name of the server that took the notification
  guint32 id = 0;
  std::optional<NotificationResponse> outcome;
  std::string activation_token;  // sent just before ActionInvoked
  int subscriptions = 0;         // subscriptions whose user data is still referenced by GDBus
};

bool from_server(const Watch& w, const gchar* sender) {
  return !w.outcome && sender != nullptr && w.server == sender;
}

void on_action_invoked(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* params, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (!from_server(*w, sender) || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* action = nullptr;
  g_variant_get(params, "(u&s)", &id, &action);
  if (id != w->id) return;
  w->outcome = std::strcmp(action, kClickAction) == 0 ? NotificationResponse::Clicked
                                                      : NotificationResponse::Dismissed;
}

void on_activation_token(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                         GVariant* params, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (!from_server(*w, sender) || !g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* token = nullptr;
  g_variant_get(params, "(u&s)", &id, &token);
  if (id == w->id) w->activation_token = token;
}

void on_notification_closed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                            GVariant* params, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (!from_server(*w, sender) || !g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
  guint32 id = 0, reason = 0;
  g_variant_get(params, "(uu)", &id, &reason);
  if (id == w->id) w->outcome = NotificationResponse::Dismissed;
}

// The server left the bus (ended or replaced): the notification cannot be clicked any more, and
// without this the wait would never end.
void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (w->outcome || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
  const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (w->server == old_owner) w->outcome = NotificationResponse::Dismissed;
}

void subscription_released(gpointer data) { --static_cast<Watch*>(data)->subscriptions; }

// Subscriptions on the thread's own main context, made before the notification is sent so that no
// answer of the server can come before them.
class Subscriptions {
 public:
  Subscriptions(GDBusConnection* bus, GMainContext* context, Watch& watch)
      : bus_(bus), context_(context), watch_(watch) {
    add(kService, kInterface, "ActivationToken", kPath, nullptr, on_activation_token);
    add(kService, kInterface, "ActionInvoked", kPath, nullptr, on_action_invoked);
    add(kService, kInterface, "NotificationClosed", kPath, nullptr, on_notification_closed);
    add("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kService,
        on_owner_changed);
  }
  // GDBus may still hold queued callbacks with the watch; they are released on this context.
  ~Subscriptions() {
    for (guint id : ids_) g_dbus_connection_signal_unsubscribe(bus_, id);
    while (watch_.subscriptions > 0) g_main_context_iteration(context_, TRUE);
  }
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

 private:
  void add(const char* sender, const char* interface, const char* member, const char* path, const char* arg0,
           GDBusSignalCallback callback) {
    ++watch_.subscriptions;
    ids_.push_back(g_dbus_connection_signal_subscribe(bus_, sender, interface, member, path, arg0,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, callback, &watch_,
                                                      subscription_released));
  }

  GDBusConnection* bus_;
  GMainContext* context_;
  Watch& watch_;
  std::vector<guint> ids_;
};

// Sends Notify; gives the id and the unique name of the server that answered.
Result<std::pair<guint32, std::string>> send_notify(GDBusConnection* bus, const DesktopNotification& n) {
  const NotificationIdentity who = current_identity();
  std::string body = valid_utf8(n.body);
  if (server_reads_body_markup(bus)) body = take_text(g_markup_escape_text(body.c_str(), -1));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // A click on the notification itself; servers show no button for this key.
  g_variant_builder_add(&actions, "s", kClickAction);
  g_variant_builder_add(&actions, "s", "");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!who.desktop_entry.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(valid_utf8(who.desktop_entry).c_str()));
  }
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));

  // The application icon is the theme icon named after the desktop entry, as installed.
  Owned<GDBusMessage> call = adopt(g_dbus_message_new_method_call(kService, kPath, kInterface, "Notify"));
  g_dbus_message_set_body(call.get(),
                          g_variant_new("(susssasa{sv}i)", valid_utf8(who.app_name).c_str(), 0U,
                                        valid_utf8(who.desktop_entry).c_str(), valid_utf8(n.title).c_str(),
                                        body.c_str(), &actions, &hints, -1));
  GErrorHolder error;
  Owned<GDBusMessage> reply = adopt(g_dbus_connection_send_message_with_reply_sync(
      bus, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, -1, nullptr, nullptr, error.out()));
  if (!reply) return fail(error.text("the notification service did not answer"));
  if (g_dbus_message_to_gerror(reply.get(), error.out()))
    return fail(error.text("the notification was refused"));
  GVariant* answer = g_dbus_message_get_body(reply.get());
  if (answer == nullptr || !g_variant_is_of_type(answer, G_VARIANT_TYPE("(u)"))) {
    return fail("the notification service gave no notification id");
  }
  guint32 id = 0;
  g_variant_get(answer, "(u)", &id);
  const gchar* sender = g_dbus_message_get_sender(reply.get());
  return std::pair<guint32, std::string>{id, sender != nullptr ? sender : ""};
}

void on_connection_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* w = static_cast<Watch*>(data);
  if (!w->outcome) w->outcome = NotificationResponse::Dismissed;
}

// A connection of its own for each notification: a waiting one ends, with its subscriptions, when
// the notification does, and the bus sees one client per notification that is followed.
Result<Owned<GDBusConnection>> connect_session_bus() {
  GErrorHolder error;
  OwnedText address = adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return fail(error.text("no session bus"));
  Owned<GDBusConnection> bus = adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!bus) return fail(error.text("the session bus cannot be reached"));
  return bus;
}

Result<NotificationReply> deliver_on(GMainContext* context, const DesktopNotification& notification,
                                     bool wait, const std::stop_token& stop) {
  Result<Owned<GDBusConnection>> connected = connect_session_bus();
  if (!connected) return fail(connected.error());
  GDBusConnection* bus = connected.value().get();
  // "closed" is emitted once, from an idle on this context that holds the connection, which holds the
  // context: it must be dispatched before the context is dropped, or both (and the context's wakeup
  // descriptor) stay behind for good. Watched from the start, so a bus that went away is seen too.
  bool closed_emitted = false;
  const gulong note_closed =
      g_signal_connect(bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                       }),
                       &closed_emitted);
  Result<NotificationReply> response = NotificationReply{};
  if (!wait) {
    if (auto sent = send_notify(bus, notification); !sent) response = fail(sent.error());
  } else {
    Watch watch;
    gulong closed = g_signal_connect(bus, "closed", G_CALLBACK(on_connection_closed), &watch);
    {
      Subscriptions subscriptions(bus, context, watch);
      if (auto sent = send_notify(bus, notification); sent) {
        watch.id = sent.value().first;
        watch.server = std::move(sent.value().second);
        // A server reached without a bus name cannot be told from other senders: do not wait.
        if (watch.server.empty()) watch.outcome = NotificationResponse::None;
        // Quitting ends the wait as if the notification had gone without an answer.
        std::stop_callback wake(stop, [context] { g_main_context_wakeup(context); });
        while (!watch.outcome && !stop.stop_requested()) g_main_context_iteration(context, TRUE);
        NotificationReply reply{watch.outcome.value_or(NotificationResponse::None), {}};
        if (reply.response == NotificationResponse::Clicked)
          reply.activation_token = std::move(watch.activation_token);
        response = std::move(reply);
      } else {
        response = fail(sent.error());
      }
    }
    g_signal_handler_disconnect(bus, closed);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  while (!closed_emitted) g_main_context_iteration(context, TRUE);
  g_signal_handler_disconnect(bus, note_closed);
  return response;
}

}  // namespace

Result<void> set_notification_identity(NotificationIdentity who) {
  std::lock_guard<std::mutex> g(identity_lock);
  if (identity) return fail("the notification identity is already set");
  identity = std::move(who);
  return {};
}

Result<NotificationReply> deliver_notification(const DesktopNotification& notification, bool wait,
                                               const std::stop_token& stop) {
  // The thread's own context: the connection's signals and its closing are dispatched here, never
  // on the main loop, so a waiting thread needs nothing from the main thread.
  Owned<GMainContext> context = adopt(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  Result<NotificationReply> response = deliver_on(context.get(), notification, wait, stop);
  g_main_context_pop_thread_default(context.get());
  return response;
}

}  // namespace zel::platform
