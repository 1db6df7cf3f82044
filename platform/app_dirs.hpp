// The application's own folders, each named after its identifier inside the user's base folder.
#pragma once

#include <filesystem>
#include <optional>

namespace zel::platform {

// $XDG_CONFIG_HOME (else ~/.config)/<identifier>: the window state.
std::optional<std::filesystem::path> app_config_dir();
// $XDG_DATA_HOME (else ~/.local/share)/<identifier>: cookies, site data, remembered permissions.
std::optional<std::filesystem::path> app_data_dir();
// $XDG_CACHE_HOME (else ~/.cache)/<identifier>: the engine's caches, compiled content rules.
std::optional<std::filesystem::path> app_cache_dir();
// $XDG_RUNTIME_DIR (else GLib's fallback)/<identifier>: files that live as long as the session.
std::filesystem::path app_runtime_dir();

}  // namespace zel::platform
