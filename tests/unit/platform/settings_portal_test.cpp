// The colour-scheme watch against a Settings portal of the test's own on a private bus.
#include "platform/settings_portal.hpp"
#include "platform/glib_handles.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/private_bus.hpp"

namespace {

using zel::platform::adopt;
using zel::platform::ColorScheme;
using zel::platform::Owned;

// The tests watch for this name being released as well, since a portal from one case must not
// answer in the next.
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

// Version 2 of the interface has ReadOne; version 1 only Read, whose value is wrapped once more.
constexpr const char* kVersion2 = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
</interface></node>)";
// Leaving ReadOne out is what makes this an older portal: GDBus answers a call to it with an
// unknown-method error, and method_call never runs.
constexpr const char* kVersion1 = R"(<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
</interface></node>)";

// A portal on its own connection and thread that answers with `scheme`; with `hold`, a read waits
// until release() answers it.
class FakePortal {
 public:
  // Returns once run() has set loop_ and connection_ and asked for the name. The introspection
  // text is kept as a pointer, so it has to outlive the portal; the constants above do.
  FakePortal(const char* introspection, guint32 scheme, bool hold = false)
      : introspection_(introspection), scheme_(scheme), hold_(hold) {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] { run(ready); });
    ready.get_future().get();
  }
  // Stopping the loop lets run() answer a read that is still held and close the connection before
  // the members are destroyed.
  ~FakePortal() {
    g_main_loop_quit(loop_.get());
    thread_.join();
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Sends SettingChanged as a broadcast. The "v" in the tuple wraps `value` once, so callers pass
  // the bare value, and a floating one is taken over.
  void emit(const char* name_space, const char* key, GVariant* value) {
    g_dbus_connection_emit_signal(connection_.get(), nullptr, kPortalPath, kInterface, "SettingChanged",
                                  g_variant_new("(ssv)", name_space, key, value), nullptr);
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  }
  // Returns a copy, since the portal thread may append while the test compares.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }
  bool held() {
    std::lock_guard<std::mutex> g(lock_);
    return held_ != nullptr;
  }
  // Call only when held() is true, because a held invocation is needed to answer. It replies in
  // ReadOne's form, so it belongs with kVersion2.
  void release() {
    std::lock_guard<std::mutex> g(lock_);
    answer(held_, "ReadOne", scheme_);
    // Returning a value gives the invocation up. Clearing the pointer keeps run() from answering
    // it a second time at the end.
    held_ = nullptr;
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  }

 private:
  void run(std::promise<void>& ready) {
    Owned<GMainContext> context = adopt(g_main_context_new());
    // Makes this thread's private context the default before the connection and object are made,
    // so method_call runs in the loop below and the test thread's loop serves only the watch.
    g_main_context_push_thread_default(context.get());
    loop_ = adopt(g_main_loop_new(context.get(), FALSE));
    connection_ = zel::test::connect_to_session_bus();
    Owned<GDBusNodeInfo> node = adopt(g_dbus_node_info_new_for_xml(introspection_, nullptr));
    static const GDBusInterfaceVTable vtable{&FakePortal::method_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so whoever sees the portal on the bus can already
    // call it.
    guint object = g_dbus_connection_register_object(connection_.get(), kPortalPath, node->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    Owned<GVariant> owned = adopt(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kPortalName, 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr));
    ready.set_value();
    g_main_loop_run(loop_.get());
    // An invocation stays owned by its handler until it is answered, so one never released is
    // answered here, while the connection is still open. The test thread is waiting in join() by
    // now, so no lock is taken.
    if (held_ != nullptr)
      g_dbus_method_invocation_return_value(held_, g_variant_new("(v)", g_variant_new_uint32(0)));
    g_dbus_connection_unregister_object(connection_.get(), object);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
    g_main_context_pop_thread_default(context.get());
  }

  static void answer(GDBusMethodInvocation* invocation, const char* method, guint32 scheme) {
    GVariant* value = g_variant_new_uint32(scheme);
    // Read's value is a variant inside the reply's variant. For scheme 1, ReadOne returns <uint32
    // 1> and Read returns <<uint32 1>>.
    if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  // Runs on the portal thread. Each call is logged as "method namespace key" before it is answered
  // or held, so calls() also shows reads still waiting.
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(params, "(&s&s)", &name_space, &key);
    // Covers calls_ and held_ together, so a test that sees held() true can release that read
    // straight away.
    std::lock_guard<std::mutex> g(self->lock_);
    self->calls_.push_back(std::string(method) + " " + name_space + " " + key);
    if (self->hold_) {
      self->held_ = invocation;
      return;
    }
    answer(invocation, method, self->scheme_);
  }

  const char* introspection_;
  guint32 scheme_;
  bool hold_;
  std::thread thread_;
  Owned<GMainLoop> loop_;
  Owned<GDBusConnection> connection_;
  std::mutex lock_;
  std::vector<std::string> calls_;
  GDBusMethodInvocation* held_ = nullptr;  // answered by release() or when the portal ends
};

// One private bus serves the suite, while each test gets its own client connection and an empty
// seen_. The watch's callbacks run on the test thread, and only while a test turns the main
// context, so seen_ needs no lock.
class SettingsPortal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = adopt(g_test_dbus_new(G_TEST_DBUS_NONE));
    g_test_dbus_up(bus_.get());
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_.get());
    bus_.reset();
  }
  void SetUp() override { client_ = zel::test::connect_to_session_bus(); }
  void TearDown() override {
    g_dbus_connection_close_sync(client_.get(), nullptr, nullptr);
    client_.reset();
  }

  // The callback writes to this fixture's seen_, so the watch must be gone before the fixture is.
  // Tests hold it in a local, which ends before TearDown() closes the connection it was given.
  std::unique_ptr<zel::platform::ColorSchemeWatch> watch() {
    return std::make_unique<zel::platform::ColorSchemeWatch>(client_.get(),
                                                             [this](ColorScheme s) { seen_.push_back(s); });
  }
  // Runs the test thread's main context (where the watch calls back) until `done` or 5 s.
  template <class Done>
  bool iterate_until(Done done) {
    // The iterations do not block, so the deadline is checked even when no event arrives. `done`
    // is evaluated repeatedly and once more at the end, so it must bear being called again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    return done();
  }
  // A while of the loop, for what must not happen.
  void iterate_for(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
  }

  static inline Owned<GTestDBus> bus_;
  Owned<GDBusConnection> client_;
  std::vector<ColorScheme> seen_;
};

// A bare value and one or two variant layers are accepted. A third layer, a number beyond 2 or
// another type gives nothing, and so does a null value.
TEST(ColorSchemeOf, ThePortalsThreeValuesAsEitherMethodGivesThem) {
  struct Case {
    const char* text;  // GVariant text form
    std::optional<ColorScheme> scheme;
  };
  const Case cases[] = {
      {"uint32 0", ColorScheme::NoPreference},
      {"uint32 1", ColorScheme::Dark},
      {"uint32 2", ColorScheme::Light},
      {"<uint32 1>", ColorScheme::Dark},     // ReadOne's reply value
      {"<<uint32 2>>", ColorScheme::Light},  // Read's
      {"<<<uint32 1>>>", std::nullopt},
      {"uint32 3", std::nullopt},
      {"<int32 1>", std::nullopt},
      {"<'prefer-dark'>", std::nullopt},
      {"<true>", std::nullopt},
  };
  for (const Case& c : cases) {
    // With no expected type the parser goes by the text, so the keyword matters: uint32 1 is
    // accepted while int32 1 is a different type and is refused.
    Owned<GVariant> value = adopt(g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr));
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(zel::platform::color_scheme_of(value.get()), c.scheme) << c.text;
  }
  EXPECT_EQ(zel::platform::color_scheme_of(nullptr), std::nullopt);
}

TEST_F(SettingsPortal, ReadsAtOnceAndFollowsTheAppearanceKeyOnly) {
  FakePortal portal(kVersion2, 1);
  auto w = watch();
  ASSERT_TRUE(iterate_until([&] { return !seen_.empty(); }));
  EXPECT_EQ(seen_, std::vector<ColorScheme>{ColorScheme::Dark});
  EXPECT_EQ(portal.calls(), std::vector<std::string>{"ReadOne org.freedesktop.appearance color-scheme"});

  // The first three signals differ from a valid one in key, namespace and value type in turn. Each
  // would most likely show up as an extra Light if its check were dropped, and the final
  // comparison would fail.
  portal.emit("org.freedesktop.appearance", "accent-color", g_variant_new_uint32(2));
  portal.emit("org.gnome.desktop.interface", "color-scheme", g_variant_new_uint32(2));
  portal.emit("org.freedesktop.appearance", "color-scheme", g_variant_new_string("prefer-light"));
  portal.emit("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));
  portal.emit("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(0));
  ASSERT_TRUE(iterate_until([&] { return seen_.size() >= 3; }));
  // Three entries may arrive before a wrong fourth one does, so the loop turns a little longer
  // before the exact list is compared.
  iterate_for(std::chrono::milliseconds(100));
  EXPECT_EQ(seen_,
            (std::vector<ColorScheme>{ColorScheme::Dark, ColorScheme::Light, ColorScheme::NoPreference}));

  // Destroying the watch must end its subscription. The change to dark sent next would otherwise
  // make a fourth entry.
  w.reset();  // no more calls once it is gone
  portal.emit("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  iterate_for(std::chrono::milliseconds(200));
  EXPECT_EQ(seen_.size(), 3u);
}

TEST_F(SettingsPortal, AnOlderPortalIsReadWithRead) {
  FakePortal portal(kVersion1, 1);
  auto w = watch();
  ASSERT_TRUE(iterate_until([&] { return !seen_.empty(); }));
  EXPECT_EQ(seen_, std::vector<ColorScheme>{ColorScheme::Dark});
  // Its bus connection refuses ReadOne as an unknown method before the portal hears of it.
  EXPECT_EQ(portal.calls(), std::vector<std::string>{"Read org.freedesktop.appearance color-scheme"});
}

TEST_F(SettingsPortal, NoPortalNoCallAndNoWait) {
  // A portal of an earlier case has let go of the name.
  ASSERT_TRUE(iterate_until([&] {
    Owned<GVariant> owned = adopt(
        g_dbus_connection_call_sync(client_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kPortalName),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    // Starts as TRUE so that a failed call counts as still owned and the loop asks again.
    gboolean has = TRUE;
    if (owned) g_variant_get(owned.get(), "(b)", &has);
    return has == FALSE;
  }));
  const auto before = std::chrono::steady_clock::now();
  // The constructor is timed because it must not wait on the bus for a portal that nobody
  // provides. Afterwards no callback may come, not even with a default value.
  auto w = watch();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  iterate_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(seen_.empty());
  // A null connection is accepted and gives a watch that stays silent.
  zel::platform::ColorSchemeWatch without_bus(nullptr, [this](ColorScheme s) { seen_.push_back(s); });
  iterate_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(seen_.empty());
}

TEST_F(SettingsPortal, AnAnswerOlderThanAnAnnouncedChangeIsDropped) {
  FakePortal portal(kVersion2, 2, /*hold=*/true);
  auto w = watch();
  // Waits until the read has reached the portal, which fixes the order: asked first, change
  // announced second, answered last.
  ASSERT_TRUE(iterate_until([&] { return portal.held(); }));
  portal.emit("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  ASSERT_TRUE(iterate_until([&] { return !seen_.empty(); }));
  portal.release();  // light, asked before the change to dark
  iterate_for(std::chrono::milliseconds(300));
  // The late reply says Light (2) but the announced change said Dark (1). Taking the reply would
  // leave the client on an outdated scheme, so seen_ must hold Dark alone.
  EXPECT_EQ(seen_, std::vector<ColorScheme>{ColorScheme::Dark});
}

TEST_F(SettingsPortal, AWatchGoneBeforeTheAnswerHearsNothing) {
  FakePortal portal(kVersion2, 1, /*hold=*/true);
  auto w = watch();
  ASSERT_TRUE(iterate_until([&] { return portal.held(); }));
  // Destroyed with its read still unanswered. The reply released next must not reach the callback
  // of a watch that no longer exists.
  w.reset();
  portal.release();
  iterate_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
