/*
 * Checks that adopt_activation_token() moves XDG_ACTIVATION_TOKEN into DESKTOP_STARTUP_ID when the
 * latter is unset, and removes the former in all cases. Each row sets both variables, makes the
 * call and reads both back.
 */
#include "platform/activation.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Tells an unset variable from an empty one, which the checks below depend on.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void set(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(ActivationToken, MovesToWhereTheToolkitReadsIt) {
  const struct {
    const char* name;
    std::optional<std::string> xdg, startup;  // before
    std::optional<std::string> expected;      // DESKTOP_STARTUP_ID after
  } cases[] = {
      {"only the new variable", "wayland-token", std::nullopt, "wayland-token"},
      {"the old one is kept", "wayland-token", "x11-id_TIME42", "x11-id_TIME42"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"an empty token is none", "", std::nullopt, std::nullopt},
      {"not UTF-8 is none", "\xff\xfe", std::nullopt, std::nullopt},
  };
  // The environment belongs to the whole process, so the values found here are put back after the
  // loop for the tests that follow.
  const auto saved_xdg = env("XDG_ACTIVATION_TOKEN"), saved_startup = env("DESKTOP_STARTUP_ID");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("XDG_ACTIVATION_TOKEN", c.xdg);
    set("DESKTOP_STARTUP_ID", c.startup);
    // A token that is empty or not UTF-8 is not carried over, yet its variable is still cleared.
    zel::platform::adopt_activation_token();
    EXPECT_EQ(env("DESKTOP_STARTUP_ID"), c.expected);
    EXPECT_EQ(env("XDG_ACTIVATION_TOKEN"), std::nullopt) << "programs the client starts must not reuse it";
  }
  set("XDG_ACTIVATION_TOKEN", saved_xdg);
  set("DESKTOP_STARTUP_ID", saved_startup);
}

}  // namespace
