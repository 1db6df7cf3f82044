#include "platform/process.hpp"
#include "platform/glib_handles.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zel::platform {

namespace {

std::atomic<bool> restart_pending{false};

// Releases `name` on the session bus when this process holds it; a missing bus is no error.
void release_bus_name(const std::string& name) {
  Owned<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return;
  Owned<GVariant> reply = adopt(
      g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name.c_str()),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

std::string read_executable_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  std::string text = path.string();
  // The kernel marks a file that was replaced or removed after the start; the path is still where
  // the (new) executable lives.
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted) && ::access(text.c_str(), F_OK) != 0)
    text.resize(text.size() - kDeleted.size());
  return text;
}

}  // namespace

std::string executable_path() {
  // Read once: an installed update moves the folder this process started from out of the way, and
  // the path it started at is where the new executable lives.
  static const std::string path = read_executable_path();
  return path;
}

Result<void> check_restart_target(const std::string& program) {
  if (program.empty()) return fail("the running executable cannot be found");
  if (::access(program.c_str(), X_OK) != 0) {
    return fail("cannot start " + program + ": " + std::generic_category().message(errno));
  }
  return {};
}

void request_restart() { restart_pending.store(true); }

bool restart_requested() { return restart_pending.load(); }

Result<void> exec_restart_if_requested(const std::vector<std::string>& args, const std::string& bus_name) {
  if (!restart_requested()) return {};
  std::string program = executable_path();
  if (auto ready = check_restart_target(program); !ready) return ready;
  release_bus_name(bus_name);
  std::vector<char*> argv;
  std::string first = args.empty() ? program : args.front();
  argv.push_back(first.data());
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  for (std::string& arg : rest) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return fail("cannot start " + program + ": " + std::generic_category().message(errno));
}

}  // namespace zel::platform
