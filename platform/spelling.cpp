/*
 * Reduces locale names to an ordered list of spell-check languages that is never empty; the
 * overload without arguments only collects GLib's names, so the filtering depends on nothing but
 * its argument.
 */
#include "platform/spelling.hpp"

#include <glib.h>

#include <algorithm>

namespace zel::platform {

std::vector<std::string> spelling_languages(const std::vector<std::string>& language_names) {
  std::vector<std::string> out;
  for (const std::string& name : language_names) {
    // Without '.' or '@' the search gives npos and substr keeps the whole name; "de_DE.UTF-8"
    // becomes "de_DE".
    std::string language = name.substr(0, name.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    const bool well_formed =
        std::all_of(language.begin(), language.end(), [](char c) { return g_ascii_isalpha(c) || c == '_'; });
    if (!well_formed || std::find(out.begin(), out.end(), language) != out.end()) continue;
    out.push_back(language);
  }
  if (out.empty()) out.emplace_back("en_US");
  return out;
}

std::vector<std::string> spelling_languages() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) names.emplace_back(*name);
  return spelling_languages(names);
}

}  // namespace zel::platform
