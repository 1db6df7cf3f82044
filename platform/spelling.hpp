// The languages text fields are spell-checked in: the user's locale, as the desktop sets it.
#pragma once

#include <string>
#include <vector>

namespace zel::platform {

// Dictionary names ("ko_KR", "en_US", "de") from a locale's language names in the order of
// preference (GLib's g_get_language_names: LANGUAGE, then LC_ALL, LC_MESSAGES, LANG, with their
// variants): codeset and modifier dropped, each once, "C" and "POSIX" left out. When nothing is
// left, English ("en_US"), the dictionary every Debian desktop has.
std::vector<std::string> spelling_languages(const std::vector<std::string>& language_names);

// The same for this process's environment.
std::vector<std::string> spelling_languages();

}  // namespace zel::platform
