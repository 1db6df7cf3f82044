/*
 * Checks the decision whether the web sandbox can run, mostly from made-up facts so that the
 * result does not depend on the machine. A fully able set of facts is spoiled one need at a time,
 * and each refusal must carry its exact reason. Display reachability is tested apart, through a
 * table of environment values and a fake socket check. Only the last test probes the real system,
 * and it asserts just what holds on any machine.
 */
#include "platform/web_sandbox.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zel::platform::sandbox_refusal;
using zel::platform::SandboxFacts;

// The base case that sandbox_refusal() accepts. The runtime folder is a parameter so that the
// length test can vary it alone.
SandboxFacts able(std::string runtime_dir = "/run/user/1000") {
  return {.launcher = true,
          .bus_proxy = true,
          .namespaces = true,
          .runtime_dir = std::move(runtime_dir),
          .runtime_writable = true,
          .display = "DISPLAY=:0",
          .display_reachable = true};
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
SandboxFacts able_but(void (*change)(SandboxFacts&)) {
  SandboxFacts facts = able();
  change(facts);
  return facts;
}

TEST(WebSandbox, RefusedForEachMissingNeedWithItsReason) {
  struct Case {
    SandboxFacts facts;
    const char* reason;  // nullptr: the sandbox runs
  } cases[] = {
      {able(), nullptr},
      {able_but([](SandboxFacts& f) { f.launcher = false; }), "bubblewrap (/usr/bin/bwrap) cannot be run"},
      {able_but([](SandboxFacts& f) { f.bus_proxy = false; }),
       "xdg-dbus-proxy (/usr/bin/xdg-dbus-proxy) cannot be run"},
      {able_but([](SandboxFacts& f) { f.namespaces = false; }),
       "this system does not let the client make namespaces"},
      {able_but([](SandboxFacts& f) { f.runtime_writable = false; }),
       "the runtime folder cannot be written (/run/user/1000)"},
      {able_but([](SandboxFacts& f) {
         f.display = "DISPLAY=remote:10";
         f.display_reachable = false;
       }),
       "the display (DISPLAY=remote:10) cannot be reached from inside the sandbox"},
  };
  for (const auto& c : cases) {
    const auto refusal = sandbox_refusal(c.facts);
    if (c.reason == nullptr) {
      EXPECT_FALSE(refusal.has_value()) << *refusal;
    } else {
      ASSERT_TRUE(refusal.has_value()) << c.reason;
      EXPECT_EQ(*refusal, c.reason);
    }
  }
}

// Takes the place of the lookup for a local X socket: display 0 has one, the others do not.
bool only_x0(int number) { return number == 0; }

// The backend value decides which display counts. With both set, "x11" makes :1 fail despite a
// usable Wayland name, while an empty value lets Wayland count.
TEST(WebSandbox, DisplayReachableOnlyThroughTheRuntimeFolderOrALocalSocket) {
  struct Case {
    const char* wayland;
    const char* x11;
    const char* backend;
    bool reachable;
  } cases[] = {
      {"wayland-0", "", "", true},
      {"wayland-0", ":0", "", true},
      {"/run/user/1000/wayland-0", "", "", false},  // a path: not bound into the sandbox
      {"/run/user/1000/wayland-0", ":0", "x11", true},
      {"wayland-0", ":0", "x11,wayland", true},
      {"wayland-0", ":1", "x11", false},  // no socket file for :1
      {"", ":0", "", true},
      {"", ":0.0", "", true},
      {"", "unix:0", "", true},
      {"", ":1", "", false},
      {"", "localhost:10.0", "", false},  // over the network, which the sandbox has not
      {"", "", "", false},
      {"", ":", "", false},
      {"", ":x", "", false},
      {"", ":99999999999", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zel::platform::sandbox_display_reachable(c.wayland, c.x11, c.backend, only_x0), c.reachable)
        << "WAYLAND_DISPLAY=" << c.wayland << " DISPLAY=" << c.x11 << " GDK_BACKEND=" << c.backend;
  }
}

// The engine's socket "<runtime>/webkitgtk/a11y-proxy-XXXXXX" must fit a socket address.
TEST(WebSandbox, RuntimeFolderUpToTheSocketLimit) {
  // The suffix is 28 characters, so the longest folder is 79: a slash and 78 times 'r'. Together
  // they make 107, which with the closing NUL fills the 108 bytes of a Linux socket address. One
  // more 'r' must be refused.
  const std::string longest =
      "/" + std::string(zel::platform::kSocketPathMax - zel::platform::kSandboxSocketSuffix - 1, 'r');
  EXPECT_EQ((longest + "/webkitgtk/a11y-proxy-XXXXXX").size(), 107U);
  EXPECT_FALSE(sandbox_refusal(able(longest)).has_value());
  const auto refusal = sandbox_refusal(able(longest + "r"));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find("too long"), std::string::npos) << *refusal;
}

// This machine's own answer is one of the two, and the client starts either way.
TEST(WebSandbox, ProbeNamesTheRuntimeFolder) {
  const SandboxFacts facts = zel::platform::probe_sandbox_facts();
  EXPECT_FALSE(facts.runtime_dir.empty());
  // Namespaces are reported as available only when both helper programs can be run.
  if (!facts.launcher || !facts.bus_proxy) {
    EXPECT_FALSE(facts.namespaces);
  }
}

}  // namespace
