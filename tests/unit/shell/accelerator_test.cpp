/*
 * Checks that shortcut text parses into one key and four modifier flags, and that malformed text
 * gives no value. Accepted texts carry a profile because "CmdOrCtrl" sets ctrl on Linux and super
 * on macOS. Rejected texts are tried under the Linux profile alone.
 */
#include "shell/accelerator.hpp"

#include <gtest/gtest.h>

namespace {

using zel::Accelerator;
using zel::parse_accelerator;
using zel::ShortcutProfile;

// The flags are positional, so the tables below must keep the order ctrl, shift, alt, super.
Accelerator acc(std::string key, bool ctrl, bool shift, bool alt, bool super) {
  Accelerator a;
  a.key = std::move(key);
  a.ctrl = ctrl, a.shift = shift, a.alt = alt, a.super = super;
  return a;
}

struct Accepted {
  const char* text;
  ShortcutProfile profile;
  Accelerator expected;
};

TEST(Accelerator, AcceptedTexts) {
  const auto linux_ = ShortcutProfile::Linux;
  const auto mac = ShortcutProfile::Macos;
  // Letter case and spaces around the parts are ignored, and keys come out in one spelling: "R" as
  // "r", "return" as "Enter", "Esc" as "Escape". "Plus" names the + key, since + itself separates
  // the parts.
  const Accepted cases[] = {
      {"CmdOrCtrl+R", linux_, acc("r", true, false, false, false)},
      {"CmdOrCtrl+R", mac, acc("r", false, false, false, true)},
      {"Cmd+[", linux_, acc("[", false, false, false, true)},
      {"Cmd+]", linux_, acc("]", false, false, false, true)},
      {"Cmd+[", mac, acc("[", false, false, false, true)},
      {"CommandOrControl+Shift+z", linux_, acc("z", true, true, false, false)},
      {" ctrl + ALT + Delete ", linux_, acc("Delete", true, false, true, false)},
      {"Option+Super+F12", linux_, acc("F12", false, false, true, true)},
      {"CmdOrCtrl+Plus", linux_, acc("+", true, false, false, false)},
      {"Esc", linux_, acc("Escape", false, false, false, false)},
      {"Shift+return", linux_, acc("Enter", false, true, false, false)},
      {"F24", linux_, acc("F24", false, false, false, false)},
      {"Ctrl+PageDown", linux_, acc("PageDown", true, false, false, false)},
      {"Meta+1", linux_, acc("1", false, false, false, true)},
      // On macOS "CmdOrCtrl" is Command, so Control beside it is a second modifier.
      {"CmdOrCtrl+Ctrl+K", mac, acc("k", true, false, false, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text, c.profile);
    // This must be an ASSERT, because the next line dereferences the result, which is undefined
    // when it is empty.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(Accelerator, TextsThatAreNotAccelerators) {
  // "CmdOrCtrl+Ctrl+R" is refused because on Linux both words mean ctrl, a repeat just like
  // "Ctrl+Ctrl+R". "R+Ctrl" puts the key before its modifier, and "F25" is one past the accepted
  // "F24".
  const char* cases[] = {
      "",          "+",         "Ctrl+",   "Ctrl++",        "+R",      "Ctrl+Shift",
      "Ctrl",      "R+Ctrl",    "Hyper+R", "Ctrl+Ctrl+R",   "Ctrl+RR", "Ctrl+R+T",
      "F0",        "F25",       "F05",     "Ctrl+\xC3\xA9", "Ctrl+ ",  "CmdOrCtrl+Ctrl+R",
      "Ctrl+\t+R", "Shift+Up+", "Fn+F1",   "Ctrl+\x7f",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_accelerator(text, ShortcutProfile::Linux).has_value());
  }
}

}  // namespace
