/*
 * Declares the options to GLib's parser, lets it read the arguments and turns the outcome into an
 * optional exit status: a value is for the caller to return at once, nothing lets the start go on.
 * The parse comes before the version check because it fills the flag that the check reads.
 */
#include "app/command_line.hpp"

#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "config/version.hpp"
#include "platform/glib_handles.hpp"

namespace zel::app {

std::optional<int> answer_command_line(int argc, char** argv) {
  gboolean version = FALSE;
  // The entry makes --hidden known to the parser and its help text; the result below does not
  // depend on it.
  gboolean hidden = FALSE;
  GOptionEntry entries[] = {
      {"hidden", 0, 0, G_OPTION_ARG_NONE, &hidden, "Start with the window hidden, in the tray (as at login)",
       nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Print the version and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  platform::Owned<GOptionContext> context = platform::adopt(g_option_context_new(nullptr));
  g_option_context_set_summary(context.get(),
                               "The ZEL desktop client: the ZEL service in one resident window.");
  g_option_context_set_description(
      context.get(),
      "Exit status: 0 after a normal exit, 1 when setting up failed, 2 when ZEL_APP_URL was refused,\n"
      "101 when the application could not be built. See the README for the environment variables.");
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  // Other arguments are the client's business (ignored); --help prints and exits 0 here.
  g_option_context_set_ignore_unknown_options(context.get(), TRUE);
  g_option_context_set_help_enabled(context.get(), TRUE);
  // Parsing takes arguments out of the vector it is given: a copy, so the process keeps its own.
  std::vector<char*> copy(argv, argv + argc);
  // The parser rewrites both the count and the array, so it gets these locals and leaves argc and
  // argv alone.
  int n = argc;
  char** args = copy.data();
  // With no error pointer a failed parse is reported nowhere: it leaves `parsed` false and the
  // client starts as usual.
  const bool parsed = g_option_context_parse(context.get(), &n, &args, nullptr) != FALSE;
  if (parsed && version != FALSE) {
    const std::string line = std::string(config::app_config().identity.executable) + " " +
                             std::string(config::app_version()) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  // Reached alike with no arguments, with --hidden, with unknown options and after a failed parse.
  return std::nullopt;
}

}  // namespace zel::app
