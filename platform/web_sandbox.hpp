// Whether this machine can run the web engine's sandbox for page content: the engine starts every
// web process under bubblewrap, in namespaces of its own with a system-call filter, and reaches the
// session and accessibility buses through xdg-dbus-proxy sockets in the runtime folder. Where that
// cannot work the engine would end the whole client at the first page, so the client asks first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zel::platform {

struct SandboxFacts {
  bool launcher = false;    // bubblewrap can be run
  bool bus_proxy = false;   // xdg-dbus-proxy can be run
  bool namespaces = false;  // this process may make the namespaces bubblewrap makes
  std::string runtime_dir;  // where the engine puts its proxy sockets
  bool runtime_writable = false;
  // The display the toolkit opens, and whether a sandboxed process reaches it: the sandbox binds
  // a Wayland socket named relative to the runtime folder, or a local X server's socket file, and
  // has no network.
  std::string display;
  bool display_reachable = false;
};

// Whether a sandboxed web process can reach the display these variables name (GDK_BACKEND picks
// X11 over Wayland when it names x11 first). `x_socket_exists` answers for /tmp/.X11-unix/X<n>.
bool sandbox_display_reachable(std::string_view wayland_display, std::string_view display,
                               std::string_view gdk_backend, bool (*x_socket_exists)(int number));

// The engine's longest socket path below the runtime folder ("/webkitgtk/a11y-proxy-XXXXXX"); a
// socket path holds at most 107 bytes.
inline constexpr std::size_t kSandboxSocketSuffix = 28;
inline constexpr std::size_t kSocketPathMax = 107;

// Why the sandbox cannot run with these facts, as a sentence for the user; nothing when it can.
std::optional<std::string> sandbox_refusal(const SandboxFacts& facts);

// The facts of this machine and process. Making the namespaces is tried in a short-lived child.
SandboxFacts probe_sandbox_facts();

}  // namespace zel::platform
