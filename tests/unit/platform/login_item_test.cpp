/*
 * Covers the files that start the program at login: their text, their location, and switching them
 * on and off. The text tests compare exact output for the XDG desktop entry and the macOS property
 * list, and read Exec values back through GLib's own parsers. The tests on the Home fixture work
 * on real files in a scratch folder, going through enable_login_item(), login_item_enabled() and
 * disable_login_item(). They use the running test binary as the program, because enabling demands
 * an existing absolute path.
 */
#include "platform/login_item.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/glib_handles.hpp"
#include "platform/process.hpp"
#include "support/scratch.hpp"

#include <glib.h>

namespace {

namespace fs = std::filesystem;
using zel::platform::adopt;
using zel::platform::into;
using zel::platform::LoginItem;
using zel::platform::LoginItemFormat;
using zel::platform::Owned;
using zel::platform::OwnedStrv;
using zel::platform::OwnedText;

class Home : public ::testing::Test {
 protected:
  static std::string read(const fs::path& p) { return zel::test::read_text(p); }
  // Must stay declared before root_, whose initialiser calls it.
  zel::test::Scratch scratch_;
  const fs::path& root_ = scratch_.path();
};

// Two layers of escaping apply in turn: quoting for the command line, then the escapes of a key
// file string. A single backslash becomes two by quoting and four in the file, and a dollar sign
// ends up behind two backslashes.
TEST(DesktopExec, QuotesWhatTheDesktopEntryRulesReserve) {
  struct Case {
    std::vector<std::string> argv;
    const char* exec;  // as written in the file
  };
  // A percent sign is doubled without needing quotes, since it marks field codes. Tab and line
  // feed appear as \t and \n inside quotes, an empty argument needs quotes to exist at all, and
  // non-ASCII letters or an equals sign need none.
  const std::vector<Case> cases = {
      {{"/opt/zel/zelora", "--hidden"}, "/opt/zel/zelora --hidden"},
      {{"/home/a b/zelora", "--hidden"}, "\"/home/a b/zelora\" --hidden"},
      {{"/home/김철수/zelora", "--hidden"}, "/home/김철수/zelora --hidden"},
      {{"/x/it's", "--hidden"}, "\"/x/it's\" --hidden"},
      {{"/x/$HOME/`id`", "--hidden"}, "\"/x/\\\\$HOME/\\\\`id\\\\`\" --hidden"},
      {{"/x/q\"uote"}, "\"/x/q\\\\\"uote\""},
      {{"/x/back\\slash"}, "\"/x/back\\\\\\\\slash\""},
      {{"/x/100%/zelora"}, "/x/100%%/zelora"},
      {{"/x/a;b|c&d"}, "\"/x/a;b|c&d\""},
      {{"/x/(1)*?#~<>"}, "\"/x/(1)*?#~<>\""},
      {{"/x/tab\there"}, "\"/x/tab\\there\""},
      {{"/x/line\nfeed"}, "\"/x/line\\nfeed\""},
      {{"/x/a=b"}, "/x/a=b"},
      {{"/x", ""}, "/x \"\""},
  };
  for (const Case& c : cases) {
    auto exec = zel::platform::desktop_exec_value(c.argv);
    ASSERT_TRUE(exec) << c.argv[0];
    EXPECT_EQ(exec.value(), c.exec) << c.argv[0];
  }
  // Refused instead of escaped: a control character other than those above, and then a byte that
  // is not valid UTF-8.
  EXPECT_FALSE(zel::platform::desktop_exec_value({"/x/\x01"}));
  EXPECT_FALSE(zel::platform::desktop_exec_value({"/x/\xff"}));
}

// Reads an Exec value back the way a desktop session does: the string-value escapes (GKeyFile),
// the "%%" field code, then the quoting (the rules GLib's launcher applies).
std::vector<std::string> launched_argv(const std::string& exec) {
  // Wraps the value in a minimal file so that GKeyFile undoes the first layer. If a parser rejects
  // its input, the result stays empty and the caller's comparison fails.
  std::string data = "[Desktop Entry]\nExec=" + exec + "\n";
  Owned<GKeyFile> file = adopt(g_key_file_new());
  std::vector<std::string> out;
  if (g_key_file_load_from_data(file.get(), data.c_str(), data.size(), G_KEY_FILE_NONE, nullptr)) {
    OwnedText value = adopt(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr));
    std::string line;
    for (const char* p = value.get(); p != nullptr && *p != '\0'; ++p) {
      line.push_back(*p);
      // Skips the second half of a pair, so "100%%" becomes "100%" and four signs become two. A
      // lone sign is kept. Looking one ahead is fine, as the string ends with a zero.
      if (p[0] == '%' && p[1] == '%') ++p;
    }
    gint argc = 0;
    OwnedStrv argv;
    // Undoes the quoting layer and splits the line into arguments.
    if (g_shell_parse_argv(line.c_str(), &argc, into(argv), nullptr)) {
      for (gint i = 0; i < argc; ++i) out.emplace_back(argv.get()[i]);
    }
  }
  return out;
}

TEST(DesktopExec, HostileProgramPathsSurviveTheRoundTrip) {
  // The paths need not exist, as only text is converted. They mix characters that matter to
  // different layers: "%%u" must not come back as a field code, and the trailing spaces must not
  // be trimmed.
  for (std::string program :
       {"/home/a b/zelora", "/x/$HOME/`id`/zelora", "/x/q\"uote\"/zelora", "/x/back\\slash/zelora",
        "/x/100%/%%u/zelora", "/x/it's/zelora", "/x/tab\there/zelora", "/x/line\nfeed/zelora",
        "/home/김철수/앱/zelora", "/x/;|&<>()*?#~=/zelora", "/x/\\\"\\$/zelora", "/x/ trailing /"}) {
    std::vector<std::string> argv{program, "--hidden"};
    auto exec = zel::platform::desktop_exec_value(argv);
    ASSERT_TRUE(exec) << program;
    // Compares the whole list, so a path that splits into two arguments fails as well.
    EXPECT_EQ(launched_argv(exec.value()), argv) << exec.value();
  }
}

TEST(AutostartEntry, IsAnApplicationEntryThatStartsHidden) {
  // The file path plays no part in the text, and an empty icon leaves out the Icon line.
  LoginItem item{LoginItemFormat::XdgAutostart, "ZEL", "/opt/zel/zelora", {"--hidden"}, "/unused", ""};
  auto text = zel::platform::autostart_entry(item);
  ASSERT_TRUE(text);
  EXPECT_EQ(text.value(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=ZEL\n"
            "Exec=/opt/zel/zelora --hidden\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartEntry, NamesTheApplicationIcon) {
  LoginItem item{
      LoginItemFormat::XdgAutostart, "ZEL", "/opt/zel/zelora", {"--hidden"}, "/unused", "com.zelora.app"};
  auto text = zel::platform::autostart_entry(item);
  ASSERT_TRUE(text);
  // The neighbouring lines are part of the search, which fixes the icon's place between Exec and
  // Terminal.
  EXPECT_NE(text.value().find("\nExec=/opt/zel/zelora --hidden\nIcon=com.zelora.app\nTerminal=false\n"),
            std::string::npos)
      << text.value();
  // A line break stays inside the value: no key can be added through the name.
  item.icon = "bad\nKey=1";
  auto escaped = zel::platform::autostart_entry(item);
  ASSERT_TRUE(escaped);
  // Searches for a real line break before the key; an escaped one does not match.
  EXPECT_EQ(escaped.value().find("\nKey=1"), std::string::npos) << escaped.value();
}

TEST(LaunchAgent, IsAnEscapedPropertyList) {
  LoginItem item{LoginItemFormat::LaunchAgent,
                 "ZEL",
                 "/Applications/ZEL & Co <beta>.app/Contents/MacOS/zelora",
                 {"--hidden"},
                 "/unused",
                 ""};
  auto text = zel::platform::launch_agent_plist(item);
  ASSERT_TRUE(text);
  // The ampersand and angle brackets must become entities, or the path would break the XML. Label
  // holds the item's name, and the program comes first in ProgramArguments, ahead of its
  // arguments.
  EXPECT_EQ(text.value(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "  <key>Label</key>\n"
            "  <string>ZEL</string>\n"
            "  <key>ProgramArguments</key>\n"
            "  <array>\n"
            "    <string>/Applications/ZEL &amp; Co &lt;beta&gt;.app/Contents/MacOS/zelora</string>\n"
            "    <string>--hidden</string>\n"
            "  </array>\n"
            "  <key>RunAtLoad</key>\n"
            "  <true/>\n"
            "</dict>\n"
            "</plist>\n");
  item.program = "/Users/o'neil/\"q\"/zelora";
  EXPECT_NE(zel::platform::launch_agent_plist(item).value().find(
                "<string>/Users/o&apos;neil/&quot;q&quot;/zelora</string>"),
            std::string::npos);
  // XML 1.0 cannot carry this control character even as a character reference, so no text is
  // produced.
  item.program = "/Users/x/\x02";
  EXPECT_FALSE(zel::platform::launch_agent_plist(item));
}

TEST(LoginItemFile, PlacedAfterTheEnvironment) {
  // An absolute configuration folder wins over the home folder; null, empty and relative values
  // fall back to .config below home. The paths are only computed, so none of these folders has to
  // exist.
  EXPECT_EQ(zel::platform::xdg_autostart_file("ZEL", "/cfg", "/home/u"),
            fs::path("/cfg/autostart/ZEL.desktop"));
  EXPECT_EQ(zel::platform::xdg_autostart_file("ZEL", nullptr, "/home/u"),
            fs::path("/home/u/.config/autostart/ZEL.desktop"));
  EXPECT_EQ(zel::platform::xdg_autostart_file("ZEL", "", "/home/u"),
            fs::path("/home/u/.config/autostart/ZEL.desktop"));
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  EXPECT_EQ(zel::platform::xdg_autostart_file("ZEL", "cfg", "/home/u"),
            fs::path("/home/u/.config/autostart/ZEL.desktop"));
  EXPECT_EQ(zel::platform::launch_agent_file("ZEL", "/Users/u"),
            fs::path("/Users/u/Library/LaunchAgents/ZEL.plist"));
}

TEST_F(Home, OnOffAndStatusFollowTheFile) {
  for (LoginItemFormat format : {LoginItemFormat::XdgAutostart, LoginItemFormat::LaunchAgent}) {
    // Neither "deep" nor "dir" exists yet, so enabling has to create the parent folders. Both
    // formats use the same file, which works because each round ends with it removed.
    LoginItem item{
        format, "ZEL", zel::platform::executable_path(), {"--hidden"}, root_ / "deep" / "dir" / "ZEL.entry",
        ""};
    EXPECT_FALSE(zel::platform::login_item_enabled(item));
    ASSERT_TRUE(zel::platform::enable_login_item(item));
    EXPECT_TRUE(zel::platform::login_item_enabled(item));
    EXPECT_EQ(read(item.file), zel::platform::login_item_contents(item).value());
    // Mode 0644: the owner may write and others may only read, with no execute bit. The mask
    // leaves the special bits out of the comparison.
    EXPECT_EQ(
        fs::status(item.file).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(zel::platform::disable_login_item(item));
    EXPECT_FALSE(zel::platform::login_item_enabled(item));
    // Switching off twice succeeds: a missing file already is the wanted state.
    ASSERT_TRUE(zel::platform::disable_login_item(item));
    // Nothing but the entry was ever left in its folder.
    EXPECT_TRUE(fs::is_empty(item.file.parent_path()));
  }
}

TEST_F(Home, AnEntryTheDesktopSwitchedOffCountsAsOff) {
  LoginItem item{
      LoginItemFormat::XdgAutostart, "ZEL",           zel::platform::executable_path(), {"--hidden"},
      root_ / "ZEL.desktop",         "com.zelora.app"};
  const std::string entry = zel::platform::autostart_entry(item).value();
  const struct {
    std::string extra;
    bool enabled;
  } cases[] = {
      {"", true},
      {"Hidden=true\n", false},
      {"Hidden=false\n", true},
      {"X-GNOME-Autostart-enabled=false\n", false},
      {"Hidden=maybe\n", true},  // not a boolean: the session ignores it too
  };
  for (const auto& c : cases) {
    std::string text = entry;
    if (c.extra.starts_with("X-GNOME-Autostart-enabled")) {
      // 31 is the length of the replaced line with its line feed. The key is replaced because the
      // entry already holds it, and appending would leave it there twice.
      text.replace(text.find("X-GNOME-Autostart-enabled=true\n"), 31, c.extra);
    } else {
      // The entry ends with a line feed and has a single group, so the added key lands in [Desktop
      // Entry].
      text += c.extra;
    }
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next line reads it.
    std::ofstream(item.file, std::ios::trunc) << text;
    EXPECT_EQ(zel::platform::login_item_enabled(item), c.enabled) << c.extra;
  }
  // Switching on again writes a fresh entry, which the desktop starts.
  ASSERT_TRUE(zel::platform::enable_login_item(item));
  EXPECT_TRUE(zel::platform::login_item_enabled(item));
  // The last case counted as on, yet its extra line is gone: enabling rewrites the file even then.
  EXPECT_EQ(read(item.file), entry);
}

TEST_F(Home, RefusesAProgramThatIsNotAnExistingAbsolutePath) {
  // Empty, bare name, relative, and absolute but missing. None may leave a file behind, since the
  // entry could not start anything.
  for (const char* program : {"", "zelora", "./zelora", "/nonexistent/zelora"}) {
    LoginItem item{LoginItemFormat::XdgAutostart, "ZEL", program, {"--hidden"}, root_ / "ZEL.desktop", ""};
    EXPECT_FALSE(zel::platform::enable_login_item(item)) << program;
    EXPECT_FALSE(fs::exists(item.file));
  }
}

TEST_F(Home, FailuresKeepTheOldEntryAndSayWhy) {
  LoginItem item{LoginItemFormat::XdgAutostart, "ZEL", zel::platform::executable_path(), {"--hidden"},
                 root_ / "ZEL.desktop",         ""};
  ASSERT_TRUE(zel::platform::enable_login_item(item));
  // Keeps the bytes to show below that the refused write did not touch the file.
  std::string before = read(item.file);
  // An entry that cannot be written (a control character in the name) leaves the old one alone.
  LoginItem broken = item;
  // The copy still points at the same file, so a partial write would damage the working entry.
  broken.name = "Z\x01";
  auto result = zel::platform::enable_login_item(broken);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the name holds a control character");
  EXPECT_EQ(read(item.file), before);

  // A folder in place of the entry cannot be removed by switching off.
  fs::remove(item.file);
  // The inner folder keeps this one from being empty; an empty folder could be deleted by an
  // ordinary remove.
  fs::create_directories(item.file / "inside");
  auto off = zel::platform::disable_login_item(item);
  ASSERT_FALSE(off);
  // Only the start is compared, because the rest is the reason for the failure.
  EXPECT_TRUE(off.error().starts_with("cannot remove " + item.file.string() + ": ")) << off.error();
}

TEST(ExecutablePath, IsTheRunningTestBinary) {
  std::string path = zel::platform::executable_path();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::path(path).is_absolute());
  // Both sides are resolved, so a symbolic link on the way to the binary makes no difference.
  // /proc ties this check to Linux.
  EXPECT_EQ(fs::canonical(path), fs::canonical("/proc/self/exe"));
}

}  // namespace
