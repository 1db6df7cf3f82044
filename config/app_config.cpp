/*
 * Builds the one configuration record from literals and build constants, then hands out references
 * to it. It stays for the life of the process, so whatever its string_view members are given must
 * live as long: a temporary string would leave them dangling.
 */
#include "config/app_config.hpp"

#include "config/version.hpp"

#include "zel/build_settings.hpp"

namespace zel::config {

namespace {

// Sets only what departs from the defaults of WindowEntry; the other members keep the values
// declared there.
WindowEntry main_window_entry() {
  WindowEntry w;
  w.label = "main";
  w.create = false;  // built by the setup step, on the boot page
  w.url_kind = WindowUrlKind::External;
  w.url = std::string("https://") + build::kProductionHost + "/inbox";
  w.title = "ZEL";
  w.width = 1280;
  w.height = 860;
  w.min_width = 360;
  w.min_height = 560;
  w.center = true;
  return w;
}

AppConfig make_config() {
  AppConfig c;
  c.identity = {"ZEL", "zelora", app_version(), build::kIdentifier};
  c.package = {"ZEL", app_version(), "ZEL native app", "zelora", {}};
  c.windows.push_back(main_window_entry());
  c.security.csp =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "connect-src https: http://127.0.0.1:* http://localhost:*";
  // Names on record only: make_grant_table works from its own command list, so adding a name here
  // grants no command there.
  c.security.capabilities = {"remote-zelora",         "remote-desktop-update", "remote-android-update",
                             "remote-desktop-notify", "remote-android-notify", "remote-android-opener",
                             "remote-android-push",   "remote-ios-opener",     "remote-ios-push"};
  c.updater.endpoints = {std::string("https://") + build::kUpdateHost + "/app/manifest.json"};
  c.updater.pubkey = build::kUpdaterPubkey;
  c.updater.require_signed_version = true;
  c.updater.windows_install_mode = "passive";
  c.bundle_minimum_system = "10.13";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  return c;
}

}  // namespace

const AppConfig& app_config() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static const AppConfig config = make_config();
  return config;
}

std::array<std::string, 2> allowed_hosts() { return {build::kProductionHost, build::kStagingHost}; }

}  // namespace zel::config
