/*
 * Appends the configured identifier to a per-user base folder through one shared helper; the paths
 * are only computed here, not created.
 */
#include "platform/app_dirs.hpp"

#include <glib.h>

#include <string>

#include "config/app_config.hpp"
#include "platform/user_dirs.hpp"

namespace zel::platform {

namespace {

std::optional<std::filesystem::path> under(std::optional<std::filesystem::path> base) {
  if (!base) return std::nullopt;
  return *base / std::string(config::app_config().identity.identifier);
}

}  // namespace

std::optional<std::filesystem::path> app_config_dir() {
  return under(base_dir("XDG_CONFIG_HOME", ".config"));
}
std::optional<std::filesystem::path> app_data_dir() {
  return under(base_dir("XDG_DATA_HOME", ".local/share"));
}
std::optional<std::filesystem::path> app_cache_dir() { return under(base_dir("XDG_CACHE_HOME", ".cache")); }
// The result cannot be empty: GLib gives a runtime path even without XDG_RUNTIME_DIR, so `under`
// receives a value.
std::filesystem::path app_runtime_dir() { return *under(std::filesystem::path(g_get_user_runtime_dir())); }

}  // namespace zel::platform
