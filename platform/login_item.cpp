#include "platform/login_item.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/environment.hpp"
#include "base/files.hpp"
#include "platform/glib_handles.hpp"
#include "platform/process.hpp"

#include <glib.h>

namespace zel::platform {

namespace fs = std::filesystem;

namespace {

std::string home_folder(const char* home) {
  if (home != nullptr && *home != '\0') return home;
  // Without HOME, the password database says where the user's folder is.
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

Error os_error(const std::string& what, const fs::path& path, int code) {
  return fail(what + " " + path.string() + ": " + std::generic_category().message(code));
}

// Characters that make the Desktop Entry rules require an argument to be quoted.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Control characters have no place in a desktop entry or an XML document except these three.
bool forbidden_control(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

std::string quote_exec_argument(const std::string& arg) {
  std::string out;
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
  if (quote) out.push_back('"');
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    if (c == '%') out.push_back('%');  // a lone "%" would start a field code
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  return out;
}

// Escapes a value of type string; this layer lies outside the quoting of Exec.
std::string escape_string_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

Result<void> writable_text(std::string_view text, std::string_view what) {
  if (!base::is_valid_utf8(text)) return fail(std::string(what) + " is not valid UTF-8");
  for (char c : text) {
    if (forbidden_control(static_cast<unsigned char>(c))) {
      return fail(std::string(what) + " holds a control character");
    }
  }
  return {};
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

fs::path xdg_autostart_file(std::string_view name, const char* xdg_config_home, const char* home) {
  fs::path config = xdg_config_home != nullptr && xdg_config_home[0] == '/'
                        ? fs::path(xdg_config_home)
                        : fs::path(home_folder(home)) / ".config";
  return config / "autostart" / (std::string(name) + ".desktop");
}

fs::path launch_agent_file(std::string_view name, const char* home) {
  return fs::path(home_folder(home)) / "Library" / "LaunchAgents" / (std::string(name) + ".plist");
}

LoginItem login_item_for(config::Profile profile, std::string_view name, std::vector<std::string> args) {
  LoginItem item;
  item.name = std::string(name);
  item.program = executable_path();
  item.args = std::move(args);
  if (profile == config::Profile::Macos) {
    item.format = LoginItemFormat::LaunchAgent;
    item.file = launch_agent_file(name, std::getenv("HOME"));
  } else {
    item.format = LoginItemFormat::XdgAutostart;
    item.file = xdg_autostart_file(name, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  }
  return item;
}

Result<std::string> desktop_exec_value(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (auto ok = writable_text(arg, "the command line"); !ok) return Error{ok.error()};
    if (!line.empty()) line.push_back(' ');
    line += quote_exec_argument(arg);
  }
  return escape_string_value(line);
}

Result<std::string> autostart_entry(const LoginItem& item) {
  std::vector<std::string> argv{item.program};
  argv.insert(argv.end(), item.args.begin(), item.args.end());
  Result<std::string> exec = desktop_exec_value(argv);
  if (!exec) return exec;
  if (auto ok = writable_text(item.name, "the name"); !ok) return Error{ok.error()};
  if (auto ok = writable_text(item.icon, "the icon name"); !ok) return Error{ok.error()};
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         escape_string_value(item.name) +
         "\n"
         "Exec=" +
         exec.value() + "\n" +
         (item.icon.empty() ? std::string() : "Icon=" + escape_string_value(item.icon) + "\n") +
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<std::string> launch_agent_plist(const LoginItem& item) {
  std::vector<std::string> argv{item.program};
  argv.insert(argv.end(), item.args.begin(), item.args.end());
  if (auto ok = writable_text(item.name, "the name"); !ok) return Error{ok.error()};
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n"
      "  <string>" +
      xml_escape(item.name) +
      "</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>\n";
  for (const std::string& arg : argv) {
    if (auto ok = writable_text(arg, "the command line"); !ok) return Error{ok.error()};
    out += "    <string>" + xml_escape(arg) + "</string>\n";
  }
  out +=
      "  </array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "</dict>\n"
      "</plist>\n";
  return out;
}

Result<std::string> login_item_contents(const LoginItem& item) {
  return item.format == LoginItemFormat::LaunchAgent ? launch_agent_plist(item) : autostart_entry(item);
}

Result<void> enable_login_item(const LoginItem& item) {
  fs::path program(item.program);
  std::error_code ec;
  if (item.program.empty() || !program.is_absolute()) {
    return fail("the program path is not absolute: " + item.program);
  }
  if (!fs::exists(program, ec)) return fail("the program does not exist: " + item.program);
  Result<std::string> contents = login_item_contents(item);
  if (!contents) return Error{contents.error()};
  fs::path folder = item.file.parent_path();
  fs::create_directories(folder, ec);
  if (ec) return os_error("cannot create", folder, ec.value());
  // Replaced in one step, so a session reading it never sees half an entry; 0644 whatever the umask.
  return base::replace_file(item.file, contents.value(), 0644);
}

Result<void> disable_login_item(const LoginItem& item) {
  if (::unlink(item.file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return os_error("cannot remove", item.file, errno);
  return {};
}

bool login_item_enabled(const LoginItem& item) {
  std::error_code ec;
  if (!fs::exists(item.file, ec) || ec) return false;
  if (item.format != LoginItemFormat::XdgAutostart) return true;
  // A desktop's own switch for start at login keeps the entry and hides it (Hidden=true) or turns it
  // off (X-GNOME-Autostart-enabled=false); the session then does not start it, so neither do we
  // report it on. An entry that cannot be read as a key file is left to the session to judge.
  Owned<GKeyFile> entry = adopt(g_key_file_new());
  bool on = true;
  if (g_key_file_load_from_file(entry.get(), item.file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    const auto flag = [&entry](const char* key, bool fallback) {
      GErrorHolder error;
      const bool value =
          g_key_file_get_boolean(entry.get(), G_KEY_FILE_DESKTOP_GROUP, key, error.out()) != FALSE;
      return error ? fallback : value;
    };
    on = !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
  }
  return on;
}

}  // namespace zel::platform
