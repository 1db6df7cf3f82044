// The notification client against a notification server of the test's own on a private bus.
#include "platform/notifications.hpp"
#include "platform/glib_handles.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.hpp"
#include "support/private_bus.hpp"

namespace {

using zel::platform::adopt;
using zel::platform::DesktopNotification;
using zel::platform::NotificationReply;
using zel::platform::NotificationResponse;
using zel::platform::Owned;
using zel::platform::take_text;

// Serves as both the bus name the fake server asks for and the interface its signals are sent
// under. The last test also looks for it in the error text.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// GDBus checks each incoming call against this description and refuses undeclared methods or wrong
// argument types itself, so method_call sees only these two methods. The signals are not declared
// here because emitting one does not consult the description.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// What a Notify call carried, printed in GVariant text form where it is a container.
struct Received {
  std::string app_name, app_icon, summary, body, actions, hints;
  guint32 replaces = 0;
  gint32 expire = 0;
};

// A recording notification server on its own connection and thread.
class FakeServer {
 public:
  // Blocks until run() has connected, registered the object and asked for the name. From then on
  // loop_ and connection_ are set, so the test thread may use emit() and leave() without a lock.
  // The thread starts in the body, after every member has been built.
  explicit FakeServer(std::vector<std::string> capabilities) : capabilities_(std::move(capabilities)) {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] { run(ready); });
    ready.get_future().get();
  }
  ~FakeServer() { leave(); }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // What the server received once it has `n` calls, or after the time limit, what it has.
  std::vector<Received> wait_for_notifies(std::size_t n) {
    // The predicate reads received_ under lock_, the same lock method_call holds while it appends.
    // Because received_ is never cleared, `n` counts every call since the server was built, not
    // the calls since the last wait.
    std::unique_lock<std::mutex> g(lock_);
    if (!changed_.wait_for(g, zel::test::kWaitLimit, [&] { return received_.size() >= n; })) {
      ADD_FAILURE() << "the server received " << received_.size() << " of " << n << " notifications";
    }
    return received_;
  }
  // Runs on the test's thread. The null destination makes the signal a broadcast, and a floating
  // `params` is taken over by the call, so callers pass a fresh g_variant_new(). The flush returns
  // once the message is written out, which keeps successive emits in order. Not to be used after
  // leave(), which ends with connection_ empty.
  void emit(const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kPath, kName, signal, params, nullptr);
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  }
  // Leaves the bus as a server that ends would.
  void leave() {
    // A second call finds the thread already joined and does nothing, so a test may leave early
    // and the destructor can still run.
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_.get());
    thread_.join();
  }

 private:
  // Body of the server thread. Everything GLib needs is made here, so that the connection, the
  // object and the loop share one private context and never depend on the test thread's loop.
  void run(std::promise<void>& ready) {
    Owned<GMainContext> context = adopt(g_main_context_new());
    // GDBus delivers method calls to the context that is the thread's default when the object is
    // registered. Without this push they would go to the global default context, which this thread
    // does not run.
    g_main_context_push_thread_default(context.get());
    loop_ = adopt(g_main_loop_new(context.get(), FALSE));
    connection_ = zel::test::connect_to_session_bus();
    Owned<GDBusNodeInfo> node = adopt(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
    static const GDBusInterfaceVTable vtable{&FakeServer::method_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that finds the name owned
    // also finds the object there. `this` comes back as the `data` argument of method_call.
    guint object = g_dbus_connection_register_object(connection_.get(), kPath, node->interfaces[0], &vtable,
                                                     this, nullptr, nullptr);
    Owned<GVariant> owned = adopt(
        g_dbus_connection_call_sync(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4U),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    // Releases the constructor. It comes after the synchronous name request, so the bus has
    // answered that request before a test sends its first notification.
    ready.set_value();
    g_main_loop_run(loop_.get());
    g_dbus_connection_unregister_object(connection_.get(), object);
    // Closing the connection makes the bus drop the name, which is how a waiting client can notice
    // that the server has gone.
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    // Let go before the context it was made under stops being the thread's default.
    connection_.reset();
    g_main_context_pop_thread_default(context.get());
  }

  // Runs on the server thread from its loop. GetCapabilities is answered with the list given at
  // construction; whatever remains is Notify, which is recorded and given an id.
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeServer*>(data);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const std::string& c : self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
      return;
    }
    Received r;
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariant *actions = nullptr, *hints = nullptr;
    // The `&` strings point into `params` and are copied into `r` below. The `@` items are new
    // references that this function owns, hence the adopt() calls.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &r.replaces, &icon, &summary, &body, &actions,
                  &hints, &r.expire);
    Owned<GVariant> held_actions = adopt(actions), held_hints = adopt(hints);
    r.app_name = app, r.app_icon = icon, r.summary = summary, r.body = body;
    // Printing without type annotations gives the short text the tests compare with, such as
    // ['default', ''].
    r.actions = take_text(g_variant_print(held_actions.get(), FALSE));
    r.hints = take_text(g_variant_print(held_hints.get(), FALSE));
    // Held across the answer and the append, so the id worked out from the size matches the
    // entry's position in received_.
    std::unique_lock<std::mutex> g(self->lock_);
    // Ids follow arrival order: the entry at index 0 gets 41, index 1 gets 42. Tests work out the
    // id of a notification from its position.
    auto id = static_cast<guint32>(self->received_.size()) + 41;
    // Answered before the test hears of it, so that what the test does next comes after the answer.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    g_dbus_connection_flush_sync(self->connection_.get(), nullptr, nullptr);
    self->received_.push_back(std::move(r));
    self->changed_.notify_all();
  }

  std::vector<std::string> capabilities_;
  std::thread thread_;
  Owned<GMainLoop> loop_;
  Owned<GDBusConnection> connection_;
  // Guards received_, which the server thread appends to and the test thread copies. changed_ is
  // signalled after each append.
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Received> received_;
};

class Notifications : public ::testing::Test {
 protected:
  // One bus daemon serves the whole suite. g_test_dbus_up() points the session bus address at it,
  // so session connections opened afterwards reach this bus and not the user's desktop.
  static void SetUpTestSuite() {
    bus_ = adopt(g_test_dbus_new(G_TEST_DBUS_NONE));
    g_test_dbus_up(bus_.get());
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_.get());
    bus_.reset();
  }
  static inline Owned<GTestDBus> bus_;
};

TEST_F(Notifications, IdentityIsFixedOnceAndEveryNotificationCarriesIt) {
  // The identity belongs to the process: the first setting of this program is the one kept, however
  // often and in whatever order its tests run.
  static const bool first = zel::platform::set_notification_identity({"ZEL", "com.zelora.app"}).ok();
  ASSERT_TRUE(first);
  EXPECT_FALSE(zel::platform::set_notification_identity({"Other", "org.example.other"}));

  FakeServer server({"body", "actions"});
  // With `wait` false the delivery returns as soon as the notification is shown, so the response
  // is None although the server never reports an outcome.
  auto response = zel::platform::deliver_notification({"제목", "a < b & c"}, false);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response.value().response, NotificationResponse::None);
  Received r = server.wait_for_notifies(1).at(0);
  EXPECT_EQ(r.app_name, "ZEL");
  EXPECT_EQ(r.replaces, 0u);
  EXPECT_EQ(r.app_icon, "com.zelora.app");
  EXPECT_EQ(r.summary, "제목");
  EXPECT_EQ(r.body, "a < b & c");  // this server reads no markup
  // The single action has the key 'default' and an empty label. A click comes back as
  // ActionInvoked with that same key.
  EXPECT_EQ(r.actions, "['default', '']");
  EXPECT_EQ(r.hints, "{'desktop-entry': <'com.zelora.app'>, 'suppress-sound': <true>}");
  EXPECT_EQ(r.expire, -1);
}

// The summary goes out unescaped in both modes, while the body is escaped only for a server that
// announces body-markup. Invalid UTF-8 and NUL bytes are replaced so that the rest of the text
// survives.
TEST_F(Notifications, TextsReachTheServerAsTypedWhateverItReads) {
  struct Case {
    std::vector<std::string> capabilities;
    DesktopNotification sent;
    std::string summary, body;
  };
  // The literals are split after \xff and \xbd because a following hex digit such as 'b' or 'a'
  // would be read as part of the escape. Strings with a NUL give their length, as in 6 + 1 + 5 =
  // 12 for the last body, since a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {{"body"}, {"<b>t</b>", "<a href='x'>y</a> & z"}, "<b>t</b>", "<a href='x'>y</a> & z"},
      {{"body", "body-markup", "body-hyperlinks"},
       {"<b>t</b>", "<a href='x'>y</a> & z"},
       "<b>t</b>",
       "&lt;a href=&apos;x&apos;&gt;y&lt;/a&gt; &amp; z"},
      {{"body"},
       {"a\xff"
        "b",
        "c\xc3"},
       "a\xef\xbf\xbd"
       "b",
       "c\xef\xbf\xbd"},  // not UTF-8: U+FFFD
      {{"body"},
       {std::string("t\0u", 3), std::string("before\0after", 12)},
       "t\xef\xbf\xbdu",
       "before\xef\xbf\xbd"
       "after"},  // a NUL cuts nothing off
  };
  for (const Case& c : cases) {
    // The capabilities are fixed at construction, so each case needs its own server. The previous
    // one has left the bus at the end of its loop turn, which frees the name.
    FakeServer server(c.capabilities);
    ASSERT_TRUE(zel::platform::deliver_notification(c.sent, false));
    Received r = server.wait_for_notifies(1).at(0);
    EXPECT_EQ(r.summary, c.summary);
    EXPECT_EQ(r.body, c.body);
  }
}

// A delivery that waits for the user's answer, on a thread of its own. Given up after the time
// limit: the delivery is stopped, so that a case whose answer never comes fails instead of waiting.
class WaitingDelivery {
 public:
  WaitingDelivery() = default;
  WaitingDelivery(const WaitingDelivery&) = delete;
  WaitingDelivery& operator=(const WaitingDelivery&) = delete;

  // To be called once, since get() empties the future. On a timeout the stop request ends the
  // delivery, and the jthread's destructor then joins it.
  zel::Result<NotificationReply> answer() {
    if (!zel::test::ready_within(answer_)) {
      thread_.request_stop();
      return zel::fail("no answer within the time limit");
    }
    return answer_.get();
  }

 private:
  std::promise<zel::Result<NotificationReply>> promise_;
  std::future<zel::Result<NotificationReply>> answer_ = promise_.get_future();
  // Declared last on purpose. The thread starts during construction and uses promise_, which must
  // exist by then; on destruction it is stopped and joined first, before promise_ goes. The
  // jthread passes its own stop token to the lambda.
  std::jthread thread_{[this](const std::stop_token& stop) {
    promise_.set_value(zel::platform::deliver_notification({"t", "b"}, true, stop));
  }};
};

TEST_F(Notifications, AWaitingDeliveryEndsWithTheUsersAnswerToItsOwnNotification) {
  struct Case {
    std::string name;
    // Plays the user or the server after the notification is shown; `id` is the one the delivery
    // under test is waiting on.
    std::function<void(FakeServer& server, guint32 id)> user;
    NotificationResponse expected;
    std::string token = "";  // the activation token the delivery hands on
  };
  const std::vector<Case> cases = {
      {"click",
       [](FakeServer& s, guint32 id) { s.emit("ActionInvoked", g_variant_new("(us)", id, "default")); },
       NotificationResponse::Clicked},
      {"click with the server's activation token",
       [](FakeServer& s, guint32 id) {
         // A token for id 42 must be passed over; only the one for 41 may be handed on with the
         // click.
         s.emit("ActivationToken", g_variant_new("(us)", id + 1, "someone-else's"));
         s.emit("ActivationToken", g_variant_new("(us)", id, "token-41"));
         s.emit("ActionInvoked", g_variant_new("(us)", id, "default"));
       },
       NotificationResponse::Clicked, "token-41"},
      {"a token, then closed: nothing to hand on",
       [](FakeServer& s, guint32 id) {
         s.emit("ActivationToken", g_variant_new("(us)", id, "token-41"));
         s.emit("NotificationClosed", g_variant_new("(uu)", id, 2U));
       },
       NotificationResponse::Dismissed},
      {"another action",
       [](FakeServer& s, guint32 id) { s.emit("ActionInvoked", g_variant_new("(us)", id, "reply")); },
       NotificationResponse::Dismissed},
      {"closed",
       [](FakeServer& s, guint32 id) { s.emit("NotificationClosed", g_variant_new("(uu)", id, 2U)); },
       NotificationResponse::Dismissed},
      {"another notification clicked, then this one closed",
       [](FakeServer& s, guint32 id) {
         // Both signals for id 42 must leave the delivery waiting. If the click were taken for its
         // own, the result would be Clicked instead of Dismissed.
         s.emit("ActionInvoked", g_variant_new("(us)", id + 1, "default"));
         s.emit("NotificationClosed", g_variant_new("(uu)", id + 1, 2U));
         s.emit("NotificationClosed", g_variant_new("(uu)", id, 1U));
       },
       NotificationResponse::Dismissed},
      {"a click claimed by another bus client",
       [](FakeServer& s, guint32 id) {
         {
           // The forged signal matches in path, interface, name and id, and differs only in its
           // sender. Accepting it would give Clicked; the real close sent afterwards gives
           // Dismissed.
           Owned<GDBusConnection> other = zel::test::connect_to_session_bus();
           g_dbus_connection_emit_signal(other.get(), nullptr, kPath, kName, "ActionInvoked",
                                         g_variant_new("(us)", id, "default"), nullptr);
           // The bus has routed the signal once it answers this client's next call.
           Owned<GVariant> pong = adopt(g_dbus_connection_call_sync(
               other.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
         }
         s.emit("NotificationClosed", g_variant_new("(uu)", id, 2U));
       },
       NotificationResponse::Dismissed},
      {"the server leaves the bus", [](FakeServer& s, guint32) { s.leave(); },
       NotificationResponse::Dismissed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the delivery, so the name is owned when the delivery looks for it, and
    // destroyed after the delivery's thread has been joined.
    FakeServer server({"actions", "body"});
    WaitingDelivery delivery;
    // The server answers Notify before recording it, so once this returns the id has been sent and
    // the signals below follow it on the same connection.
    server.wait_for_notifies(1);
    c.user(server, 41);  // the fake server's first id
    auto response = delivery.answer();
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response.value().response, c.expected);
    EXPECT_EQ(response.value().activation_token, c.token);
  }
}

// Listing the folder opens a descriptor of its own, which is counted too. It adds the same amount
// to every count, so comparing two counts is unaffected.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The client is resident: a notification, followed or not, must leave no connection, context or
// descriptor behind, however many it shows in one run.
TEST_F(Notifications, DeliveriesLeaveNoDescriptorsBehind) {
  FakeServer server({"actions", "body"});
  // The first delivery sets up what GLib keeps for the process's life.
  ASSERT_TRUE(zel::platform::deliver_notification({"t", "b"}, false));
  const std::size_t before = open_descriptors();
  constexpr guint32 kRounds = 25;
  for (guint32 i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(zel::platform::deliver_notification({"t", "b"}, false));
    WaitingDelivery waiting;
    // One warm-up delivery plus two per round: 3 calls in round 0, 5 in round 1, 51 in the last.
    const std::size_t shown = 3 + 2 * i;
    server.wait_for_notifies(shown);
    // The waiting delivery is the newest entry, at index shown - 1. In round 0 that is index 2, so
    // its id is 43.
    server.emit("NotificationClosed", g_variant_new("(uu)", static_cast<guint32>(shown - 1 + 41), 2U));
    ASSERT_TRUE(waiting.answer());
  }
  // The rounds make 50 deliveries, so even one descriptor lost per delivery, or one per waiting
  // delivery, goes far beyond the slack of 4.
  EXPECT_LE(open_descriptors(), before + 4) << "descriptors before: " << before;
}

// No FakeServer is built, so nobody owns the name. The waiting form runs on the test's own thread
// and must return an error too, not wait for an answer that cannot come.
TEST_F(Notifications, WithoutAServerDeliveryFailsAndLeavesNothingWaiting) {
  for (bool wait : {false, true}) {
    auto response = zel::platform::deliver_notification({"t", "b"}, wait);
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().find(kName), std::string::npos) << response.error();
  }
}

}  // namespace
