/*
 * Checks how the program detects an accessibility bus and when it sets NO_AT_BRIDGE, using
 * throwaway session buses instead of the user's own. PrivateBus starts a daemon whose startable
 * services come from one folder, so a test decides what the bus offers by writing service files
 * before creating it. The first test asks accessibility_bus_offered() directly; the second
 * prepares the environment, runs the bridge function and reads the variable back.
 */
#include "platform/accessibility.hpp"
#include "platform/glib_handles.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/scratch.hpp"

namespace {

using zel::platform::adopt;
using zel::platform::Owned;
using zel::test::EnvScope;
using zel::test::Scratch;
using zel::test::write_text;

// A private session bus whose activatable services are the files of one folder.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& service_dir) : bus_(adopt(g_test_dbus_new(G_TEST_DBUS_NONE))) {
    // The folder has to be registered before g_test_dbus_up(), which hands the daemon its
    // configuration.
    g_test_dbus_add_service_dir(bus_.get(), service_dir.c_str());
    g_test_dbus_up(bus_.get());
    conn_ = connect();
  }
  // The test's own connection goes before the bus does.
  ~PrivateBus() {
    // Members are destroyed only after this body, so without the reset the connection would still
    // be open while the daemon is stopped.
    conn_.reset();
    g_test_dbus_down(bus_.get());
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Opens a new connection per call rather than GLib's shared one, so two callers are two separate
  // peers on the bus.
  Owned<GDBusConnection> connect() const {
    return adopt(g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_.get()),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
  }
  GDBusConnection* conn() const { return conn_.get(); }

 private:
  Owned<GTestDBus> bus_;
  Owned<GDBusConnection> conn_;
};

// Returns void because ASSERT macros need it; a failure leaves this helper only, not the calling
// test.
void own_name(GDBusConnection* conn, const char* name) {
  Owned<GVariant> reply = adopt(
      g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  ASSERT_NE(reply, nullptr);
}

TEST(AccessibilityBus, OfferedWhenOwnedOrActivatable) {
  Scratch dir;
  write_text(dir / "services/org.example.Other.service",
             "[D-BUS Service]\nName=org.example.Other\nExec=/bin/false\n");
  {
    PrivateBus bare((dir / "services").string());
    EXPECT_FALSE(zel::platform::accessibility_bus_offered(bare.conn()));

    // A bus name is released when its connection closes, so this second peer must live until the
    // check below.
    Owned<GDBusConnection> owner = bare.connect();
    own_name(owner.get(), "org.a11y.Bus");
    EXPECT_TRUE(zel::platform::accessibility_bus_offered(bare.conn()));
  }
  // Written once the first bus has stopped, so its answers cannot come from this file. /bin/false
  // never provides the service: being listed as activatable is enough for a yes.
  write_text(dir / "services/org.a11y.Bus.service", "[D-BUS Service]\nName=org.a11y.Bus\nExec=/bin/false\n");
  PrivateBus desktop((dir / "services").string());
  EXPECT_TRUE(zel::platform::accessibility_bus_offered(desktop.conn()));
  EXPECT_FALSE(zel::platform::accessibility_bus_offered(nullptr));
}

TEST(AccessibilityBus, BridgeTurnedOffOnlyWhereNothingServesIt) {
  Scratch dir;
  // Gives the bus a folder that exists but holds no service file.
  write_text(dir / "empty/.keep", "");
  write_text(dir / "a11y/org.a11y.Bus.service", "[D-BUS Service]\nName=org.a11y.Bus\nExec=/bin/false\n");
  struct Case {
    const char* what;
    const char* service_dir;  // nullptr: no session bus at all
    std::optional<std::string> at_spi_address;
    std::optional<std::string> no_at_bridge;
    std::optional<std::string> expected;
  };
  // Only the first and third cases end with "1": nothing offers the service, no address is given
  // and the user set nothing. An existing "0" stays "0".
  const Case cases[] = {
      {"bus without accessibility", "empty", std::nullopt, std::nullopt, "1"},
      {"bus that can start it", "a11y", std::nullopt, std::nullopt, std::nullopt},
      {"no session bus", nullptr, std::nullopt, std::nullopt, "1"},
      {"address given", "empty", "unix:path=/nonexistent", std::nullopt, std::nullopt},
      {"user's own choice kept", "empty", std::nullopt, "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the bus and so destroyed after it, which keeps the scope open for as long as
    // the daemon runs.
    EnvScope env{{"NO_AT_BRIDGE", c.no_at_bridge},
                 {"AT_SPI_BUS_ADDRESS", c.at_spi_address},
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};  // the private bus sets it
    std::unique_ptr<PrivateBus> bus;
    if (c.service_dir != nullptr) bus = std::make_unique<PrivateBus>((dir / c.service_dir).string());
    zel::platform::keep_accessibility_bridge_only_with_a_bus(bus ? bus->conn() : nullptr);
    const char* now = g_getenv("NO_AT_BRIDGE");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.expected);
  }
}

}  // namespace
