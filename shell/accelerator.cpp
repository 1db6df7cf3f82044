/*
 * Parses shortcut text into modifier flags and one canonical key, so that different spellings of a
 * shortcut compare equal. The text is split at each '+', the parts before the last must be
 * modifiers, and the last goes through key_name; the first part that does not fit ends the parse
 * with nothing. The profile matters only for the "CmdOrCtrl" spellings.
 */
#include "shell/accelerator.hpp"

#include <array>
#include <cctype>
#include <vector>

#include "config/profile.hpp"
#include "zel/build_settings.hpp"

namespace zel {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

constexpr std::array<std::string_view, 16> kNamedKeys = {
    "Enter", "Tab",  "Space", "Backspace", "Delete", "Insert", "Escape",   "Up",
    "Down",  "Left", "Right", "Home",      "End",    "PageUp", "PageDown", "Plus",
};

// The canonical name of a key part, or "" when it names no key.
std::string key_name(std::string_view part) {
  if (part.size() == 1) {
    unsigned char c = static_cast<unsigned char>(part[0]);
    // Accepts '!' to '~' only; blanks, control characters and bytes outside ASCII name no key.
    if (c > 0x20 && c < 0x7f) {
      return std::string(1, static_cast<char>(std::tolower(c)));
    }
    return {};
  }
  std::string low = lower(part);
  if (low == "return") {
    return "Enter";
  }
  if (low == "esc") {
    return "Escape";
  }
  if (low == "del") {
    return "Delete";
  }
  for (std::string_view name : kNamedKeys) {
    if (low == lower(name)) {
      // The text is split at '+', so that key can only be asked for by name, yet it is stored as
      // the character like other printable keys.
      return name == "Plus" ? "+" : std::string(name);
    }
  }
  if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < low.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(low[i]))) {
        return {};
      }
      n = n * 10 + (low[i] - '0');
    }
    // At most two digits get here, so n cannot overflow. "f12" gives 12 and "F12"; "f0", "f05" and
    // "f25" fall through to no key.
    if (low[1] != '0' && n >= 1 && n <= 24) {
      return "F" + std::to_string(n);
    }
  }
  return {};
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text, ShortcutProfile profile) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t plus = text.find('+', start);
    // "Ctrl++" splits into "Ctrl", "" and "", and the empty second part refuses it; empty text
    // gives one empty part and is refused too.
    parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) {
      break;
    }
    start = plus + 1;
  }
  Accelerator acc;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) {
      return std::nullopt;
    }
    // The last part is read only as a key, so "Ctrl+Shift" fails in key_name, while "A+B" fails
    // below because "a" is no modifier.
    if (i + 1 == parts.size()) {
      acc.key = key_name(parts[i]);
      if (acc.key.empty()) {
        return std::nullopt;
      }
      break;
    }
    const bool mac = profile == ShortcutProfile::Macos;
    std::string name = lower(parts[i]);
    bool* flag = nullptr;
    if (name == "cmdorctrl" || name == "commandorcontrol") {
      // On macOS this shares a flag with "Cmd", so "CmdOrCtrl+Cmd+R" counts as a repeat there,
      // while on Linux it sets both ctrl and super.
      flag = mac ? &acc.super : &acc.ctrl;
    } else if (name == "cmd" || name == "command" || name == "super" || name == "meta") {
      flag = &acc.super;
    } else if (name == "ctrl" || name == "control") {
      flag = &acc.ctrl;
    } else if (name == "alt" || name == "option") {
      flag = &acc.alt;
    } else if (name == "shift") {
      flag = &acc.shift;
    }
    if (flag == nullptr || *flag) {
      return std::nullopt;  // unknown, or named twice
    }
    *flag = true;
  }
  return acc;
}

ShortcutProfile build_shortcut_profile() {
  return config::kProfile == config::Profile::Macos ? ShortcutProfile::Macos : ShortcutProfile::Linux;
}

}  // namespace zel
