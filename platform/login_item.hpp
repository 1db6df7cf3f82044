// Start at login through a per-user launch entry: an XDG autostart desktop entry on Linux, a
// launch-agent property list in the macOS profile. Start at login is on exactly when the file exists;
// the client keeps no copy of that state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/profile.hpp"

namespace zel::platform {

enum class LoginItemFormat { XdgAutostart, LaunchAgent };

struct LoginItem {
  LoginItemFormat format = LoginItemFormat::XdgAutostart;
  std::string name;               // the product name; labels the entry and names its file
  std::string program;            // canonical absolute path of the executable to launch
  std::vector<std::string> args;  // launch arguments after the program
  std::filesystem::path file;     // where the entry lives
  std::string icon;               // icon name of the XDG entry (the application's identifier); may be empty
};

// $XDG_CONFIG_HOME/autostart/<name>.desktop; XDG_CONFIG_HOME counts only when it is an absolute
// path, as the base-directory rules say, else $HOME/.config.
std::filesystem::path xdg_autostart_file(std::string_view name, const char* xdg_config_home,
                                         const char* home);
// $HOME/Library/LaunchAgents/<name>.plist.
std::filesystem::path launch_agent_file(std::string_view name, const char* home);

// The login item of a platform profile for the running executable, with its
// file placed after the current environment.
LoginItem login_item_for(config::Profile profile, std::string_view name, std::vector<std::string> args);

// The Exec value of a desktop entry for this command line: arguments quoted where the Desktop Entry
// rules reserve a character, "%" doubled, then escaped as a string value. Fails for text that
// cannot be written there (not UTF-8, control characters other than tab, line feed, return).
Result<std::string> desktop_exec_value(const std::vector<std::string>& argv);

// The file's content for the item's format.
Result<std::string> autostart_entry(const LoginItem& item);
Result<std::string> launch_agent_plist(const LoginItem& item);
Result<std::string> login_item_contents(const LoginItem& item);

// Writes (or rewrites) the entry; the program must be an existing absolute path.
Result<void> enable_login_item(const LoginItem& item);
// Removes the entry; nothing to do when it does not exist.
Result<void> disable_login_item(const LoginItem& item);
// Whether the entry exists; anything that prevents looking counts as off.
bool login_item_enabled(const LoginItem& item);

}  // namespace zel::platform
