// The user's folders by the XDG user-directories convention (user-dirs.dirs).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zel::platform {

// The value of `XDG_<name>_DIR` in the text of a user-dirs.dirs file, with "$HOME" expanded and
// the shell quoting undone. Only the two forms the convention allows are taken: "$HOME/..." and an
// absolute path; the last assignment wins.
std::optional<std::filesystem::path> parse_user_dir(std::string_view text, std::string_view name,
                                                    const std::filesystem::path& home);

// The downloads folder: XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (else
// ~/.config/user-dirs.dirs), else the XDG_DOWNLOAD_DIR environment variable when absolute, else
// ~/Downloads when that folder exists. Nothing when none applies or HOME is not absolute.
std::optional<std::filesystem::path> downloads_folder();

// An environment variable that names an absolute path; relative values are ignored, as the XDG
// base directory rules ask.
std::optional<std::filesystem::path> absolute_env(const char* name);

// An XDG base directory: `env` when it names an absolute path, else $HOME/`under_home`; nothing
// when neither is absolute.
std::optional<std::filesystem::path> base_dir(const char* env, const char* under_home);

}  // namespace zel::platform
