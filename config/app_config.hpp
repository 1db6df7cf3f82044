// The one configuration record compiled into the executable. Nothing of it is read from disk.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::config {

struct Identity {
  std::string_view product_name;  // "ZEL"
  std::string_view executable;    // "zelora"
  std::string_view version;       // semantic version text
  std::string_view identifier;    // "com.zelora.app"
};

struct PackageRecord {
  std::string_view product_name;
  std::string_view version;
  std::string_view description;
  std::string_view name;
  std::vector<std::string_view> authors;
};

enum class WindowUrlKind { External, App };
enum class TitleBarStyle { Visible, Transparent, Overlay };

// A window entry; optional members left empty keep the shell's own behaviour.
struct WindowEntry {
  std::string label;
  bool create = true;
  WindowUrlKind url_kind = WindowUrlKind::App;
  std::string url;
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true, shadow = true, drag_drop_enabled = true;
  bool allow_link_preview = true, general_autofill_enabled = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool hidden_title = false, accept_first_mouse = false, incognito = false, zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false, use_https_scheme = false, javascript_disabled = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<std::string> theme, user_agent, background_color, proxy_url, data_directory;
};

struct Security {
  std::string_view csp;
  std::optional<std::string_view> dev_csp;
  bool add_hash_sources = true;
  bool freeze_prototype = false;
  std::vector<std::string_view> capabilities;  // permission sets in force, in order
};

struct UpdaterSection {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file
  bool require_signed_version = true;
  std::string_view windows_install_mode;  // concerns another operating system only
};

struct AppConfig {
  Identity identity;
  PackageRecord package;
  std::vector<WindowEntry> windows;
  Security security;
  bool with_global_page_object = false;
  bool macos_private_api = false;
  UpdaterSection updater;
  std::string_view bundle_minimum_system;
  std::vector<std::string_view> bundle_icons;
};

// The record, built once on first use from constants of the build.
const AppConfig& app_config();

// The ordered allowed-host list: production service host, then staging service host.
std::array<std::string, 2> allowed_hosts();

}  // namespace zel::config
