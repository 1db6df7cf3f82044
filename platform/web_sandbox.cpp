#include "platform/web_sandbox.hpp"

#include <glib.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/environment.hpp"

namespace zel::platform {

namespace {

// The engine runs these by absolute path, whatever PATH says.
constexpr const char* kSandboxLauncher = "/usr/bin/bwrap";
constexpr const char* kSandboxBusProxy = "/usr/bin/xdg-dbus-proxy";

// What bubblewrap makes for a web process. Without privileges it needs a user namespace first;
// root may make the others directly (bubblewrap then makes no user namespace).
bool sandbox_can_unshare() {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // Only system calls here: the parent has threads.
    constexpr int kOthers = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS;
    if (::unshare(CLONE_NEWUSER | kOthers) == 0) ::_exit(0);
    if (::geteuid() == 0 && ::unshare(kOthers) == 0) ::_exit(0);
    ::_exit(1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool sandbox_x_socket_exists(int number) {
  return ::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0;
}

std::string sandbox_env(const char* name) { return base::env_text(name).value_or(""); }

// GDK_BACKEND picks X11 over Wayland when it names x11 first.
bool sandbox_x11_first(std::string_view gdk_backend) { return gdk_backend.substr(0, 3) == "x11"; }

}  // namespace

bool sandbox_display_reachable(std::string_view wayland_display, std::string_view display,
                               std::string_view gdk_backend, bool (*x_socket_exists)(int number)) {
  if (!wayland_display.empty() && !sandbox_x11_first(gdk_backend)) return wayland_display.front() != '/';
  // ":N", ":N.S" or "unix:N": a local server, reached through its socket file.
  std::string_view rest = display;
  if (rest.substr(0, 5) == "unix:") rest.remove_prefix(4);
  if (rest.empty() || rest.front() != ':') return false;
  rest.remove_prefix(1);
  const auto digits = rest.substr(0, rest.find('.'));
  if (digits.empty() || digits.size() > 6 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  return x_socket_exists(std::stoi(std::string(digits)));
}

std::optional<std::string> sandbox_refusal(const SandboxFacts& facts) {
  if (!facts.launcher) return std::string("bubblewrap (") + kSandboxLauncher + ") cannot be run";
  if (!facts.bus_proxy) return std::string("xdg-dbus-proxy (") + kSandboxBusProxy + ") cannot be run";
  if (!facts.namespaces) return std::string("this system does not let the client make namespaces");
  if (!facts.runtime_writable) {
    return "the runtime folder cannot be written (" + facts.runtime_dir + ")";
  }
  if (facts.runtime_dir.size() + kSandboxSocketSuffix > kSocketPathMax) {
    return "the runtime folder's path is too long for the sandbox's sockets (" + facts.runtime_dir + ")";
  }
  if (!facts.display_reachable) {
    return "the display (" + facts.display + ") cannot be reached from inside the sandbox";
  }
  return std::nullopt;
}

SandboxFacts probe_sandbox_facts() {
  SandboxFacts facts;
  facts.launcher = ::access(kSandboxLauncher, X_OK) == 0;
  facts.bus_proxy = ::access(kSandboxBusProxy, X_OK) == 0;
  // A set-user-ID bubblewrap makes the namespaces with its own privileges.
  struct stat launcher {};
  const bool setuid = ::stat(kSandboxLauncher, &launcher) == 0 && (launcher.st_mode & S_ISUID) != 0;
  facts.namespaces = facts.launcher && facts.bus_proxy && (setuid || sandbox_can_unshare());
  facts.runtime_dir = g_get_user_runtime_dir();
  facts.runtime_writable = ::access(facts.runtime_dir.c_str(), W_OK | X_OK) == 0;
  const std::string wayland = sandbox_env("WAYLAND_DISPLAY");
  const std::string x11 = sandbox_env("DISPLAY");
  const std::string backend = sandbox_env("GDK_BACKEND");
  facts.display_reachable = sandbox_display_reachable(wayland, x11, backend, sandbox_x_socket_exists);
  facts.display =
      !wayland.empty() && !sandbox_x11_first(backend) ? "WAYLAND_DISPLAY=" + wayland : "DISPLAY=" + x11;
  return facts;
}

}  // namespace zel::platform
