// Keyboard shortcuts written as text, as menus declare them: "CmdOrCtrl+R", "Cmd+[", "Shift+Alt+F5".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel {

// Which key "Cmd" and "CmdOrCtrl" stand for: on Linux "CmdOrCtrl" is Control and "Cmd" is Super;
// on macOS both are Command (kept in `super`).
enum class ShortcutProfile { Linux, Macos };

struct Accelerator {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // One printable ASCII character, letters in lower case ("r", "[", "1"), or a named key:
  // "F1".."F24", "Enter", "Tab", "Space", "Backspace", "Delete", "Insert", "Escape", "Up", "Down",
  // "Left", "Right", "Home", "End", "PageUp", "PageDown".
  std::string key;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Modifiers and exactly one key, joined by "+", names in any case, blanks around names allowed;
// "Plus" names the "+" key. Anything else (no key, two keys, an unknown or repeated modifier, an
// empty part) is not an accelerator.
std::optional<Accelerator> parse_accelerator(std::string_view text, ShortcutProfile profile);

// The profile of this build (ZEL_PLATFORM_PROFILE).
ShortcutProfile build_shortcut_profile();

}  // namespace zel
