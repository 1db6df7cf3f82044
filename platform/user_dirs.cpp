#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zel::platform {

namespace fs = std::filesystem;

namespace {

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  return s;
}

// "..." with backslash escapes, as xdg-user-dirs-update writes it; nothing when unterminated.
std::optional<std::string> unquote(std::string_view value) {
  if (value.empty() || value.front() != '"') {
    return std::nullopt;
  }
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
    } else if (c == '"') {
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

}  // namespace

// Not g_get_user_config_dir() and its siblings: GLib keeps their first answer for the whole process,
// takes a relative XDG value as it is and, without HOME, asks the password database.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') {
    return std::nullopt;
  }
  return fs::path(value);
}

std::optional<fs::path> base_dir(const char* env, const char* under_home) {
  if (auto dir = absolute_env(env)) return dir;
  if (auto home = absolute_env("HOME")) return *home / under_home;
  return std::nullopt;
}

std::optional<fs::path> parse_user_dir(std::string_view text, std::string_view name, const fs::path& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<fs::path> found;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim_left(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.starts_with(key)) {
      continue;
    }
    line = trim_left(line.substr(key.size()));
    if (!line.starts_with('=')) {
      continue;
    }
    auto value = unquote(trim_left(line.substr(1)));
    if (!value) {
      continue;
    }
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      std::string rest = value->substr(5);
      while (rest.starts_with('/')) {
        rest.erase(0, 1);
      }
      found = rest.empty() ? home : home / rest;
    } else if (value->starts_with('/')) {
      found = fs::path(*value);
    }
  }
  return found;
}

// Not g_get_user_special_dir(): it reads user-dirs.dirs under the config folder GLib cached at first
// use, reads "$HOMEX/..." as a folder under HOME and keeps the backslash escapes.
std::optional<fs::path> downloads_folder() {
  auto home = absolute_env("HOME");
  if (!home) {
    return std::nullopt;
  }
  fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  if (in) {
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (auto dir = parse_user_dir(text, "DOWNLOAD", *home)) {
      return dir;
    }
  }
  if (auto dir = absolute_env("XDG_DOWNLOAD_DIR")) {
    return dir;
  }
  std::error_code ec;
  if (fs::is_directory(*home / "Downloads", ec)) {
    return *home / "Downloads";
  }
  return std::nullopt;
}

}  // namespace zel::platform
