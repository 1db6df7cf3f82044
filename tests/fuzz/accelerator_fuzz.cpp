// Fuzz target for keyboard shortcuts written as text. What parses names a key the menus know and
// modifiers the text wrote; writing it out again gives the same shortcut; letter case and blanks
// around the whole text change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/accelerator.hpp"

namespace {

using zel::Accelerator;
using zel::ShortcutProfile;

// The input is printed by length because a fuzz input has no terminating NUL. The abort ends the
// run at the first broken rule, so code after a call may rely on the checked condition.
[[noreturn]] void report(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\n  input:  %.*s\n  detail: %s\n", what, static_cast<int>(input.size()),
               input.data(), detail.c_str());
  std::abort();
}

std::string describe(const std::optional<Accelerator>& a) {
  if (!a) return "(none)";
  return std::string(a->ctrl ? "ctrl " : "") + (a->shift ? "shift " : "") + (a->alt ? "alt " : "") +
         (a->super ? "super " : "") + "key=" + a->key;
}

// Accepts the listed names, F1 to F24, or one printable ASCII character. Names match exactly, so
// "F01" and "F25" both fail.
bool known_key(const std::string& key) {
  static const std::set<std::string> named = {
      "Enter", "Tab",  "Space", "Backspace", "Delete", "Insert", "Escape",   "Up",
      "Down",  "Left", "Right", "Home",      "End",    "PageUp", "PageDown",
  };
  if (named.count(key) != 0) return true;
  for (int n = 1; n <= 24; ++n) {
    if (key == "F" + std::to_string(n)) return true;
  }
  if (key.size() != 1) return false;
  const auto c = static_cast<unsigned char>(key[0]);
  // Blank is left out because that key goes by "Space", and capitals because a letter key must be
  // held in lower case: "a" passes, "A" does not.
  return c > 0x20 && c < 0x7f && !(c >= 'A' && c <= 'Z');
}

// The shortcut written out with the names that mean the same under every profile.
std::string write(const Accelerator& a) {
  std::string text;
  if (a.ctrl) text += "Control+";
  if (a.shift) text += "Shift+";
  if (a.alt) text += "Alt+";
  if (a.super) text += "Super+";
  // "+" also joins the parts, so the key is spelled out: ctrl with "+" gives "Control+Plus", not
  // "Control++".
  return text + (a.key == "+" ? "Plus" : a.key);
}

// Changes ASCII letters only, whatever the locale; bytes from 0x80 up stay as they are, so UTF-8
// sequences survive intact.
std::string ascii_case(std::string_view text, bool upper) {
  std::string out(text);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void check(std::string_view input, ShortcutProfile profile) {
  const auto parsed = zel::parse_accelerator(input, profile);
  // The variants run before the early return below, so text that is refused must stay refused in
  // each of them too.
  for (const std::string& variant :
       {ascii_case(input, true), ascii_case(input, false), " \t" + std::string(input) + "\t "}) {
    const auto other = zel::parse_accelerator(variant, profile);
    if (other != parsed)
      report("case or outer blanks changed the shortcut", input, variant + " -> " + describe(other));
  }
  if (!parsed) return;
  if (!known_key(parsed->key)) report("unknown key accepted", input, parsed->key);
  const std::string written = write(*parsed);
  // Read back under the same profile. Ctrl and shift with key "a" are written "Control+Shift+a"
  // and must give an equal shortcut.
  const auto again = zel::parse_accelerator(written, profile);
  if (again != parsed)
    report("written shortcut reads back differently", input, written + " -> " + describe(again));
  if (input.find('+') == std::string_view::npos &&
      (parsed->ctrl || parsed->shift || parsed->alt || parsed->super))
    report("a modifier without any '+'", input, describe(parsed));
}

}  // namespace

// Runs the single-profile checks first, then compares the two results. A text that only one
// profile accepts is not compared, and ctrl and super are left out because those may differ.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, ShortcutProfile::Linux);
  check(input, ShortcutProfile::Macos);
  const auto linux_parsed = zel::parse_accelerator(input, ShortcutProfile::Linux);
  const auto macos_parsed = zel::parse_accelerator(input, ShortcutProfile::Macos);
  // The profiles differ only in which modifier "Cmd" and "CmdOrCtrl" stand for.
  if (linux_parsed && macos_parsed &&
      (linux_parsed->key != macos_parsed->key || linux_parsed->shift != macos_parsed->shift ||
       linux_parsed->alt != macos_parsed->alt))
    report("profiles disagree on more than Cmd", input,
           describe(linux_parsed) + " / " + describe(macos_parsed));
  return 0;
}
