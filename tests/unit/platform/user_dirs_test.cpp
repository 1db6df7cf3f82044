/*
 * Checks how a download folder is read from user-dirs text, and then which source wins when
 * several name one. The parsing test passes text and home in directly and touches no files. The
 * precedence test points HOME and XDG_CONFIG_HOME into a scratch folder and adds one source at a
 * time, so its steps depend on their order.
 */
#include "platform/user_dirs.hpp"

#include <gtest/gtest.h>

#include "support/scratch.hpp"

namespace fs = std::filesystem;

namespace {

using zel::platform::parse_user_dir;
using zel::test::EnvScope;
using zel::test::Scratch;

TEST(UserDirs, ParsesTheDownloadEntry) {
  const fs::path home = "/home/u";
  // A later entry replaces an earlier one, so "a" then "b" gives home/b. An escaped quote inside
  // the value becomes a plain quote, and "$HOMEX" must not be read as "$HOME" followed by "X".
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR = "
       "\"$HOME/받은 파일\"",
       home / "받은 파일"},
      {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", fs::path("/srv/downloads")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\"\"\n", home / "My \"DL\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", home / "b"},
      // Forms the convention does not allow are skipped, not guessed at.
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/Downloads\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRS=\"$HOME/x\"\n", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_user_dir(text, "DOWNLOAD", home), expected);
  }
}

TEST(UserDirs, DownloadsFolderByPrecedence) {
  Scratch dir;
  const fs::path home = dir / "home";
  const fs::path config = dir / "config";
  fs::create_directories(home);
  // Unsetting XDG_DOWNLOAD_DIR keeps a value from the surrounding session from deciding the
  // result.
  EnvScope env{
      {"HOME", home.string()}, {"XDG_CONFIG_HOME", config.string()}, {"XDG_DOWNLOAD_DIR", std::nullopt}};

  EXPECT_EQ(zel::platform::downloads_folder(), std::nullopt);  // nothing configured, no ~/Downloads
  fs::create_directories(home / "Downloads");
  EXPECT_EQ(zel::platform::downloads_folder(), home / "Downloads");
  {
    EnvScope from_env{{"XDG_DOWNLOAD_DIR", "/srv/env-downloads"}};
    EXPECT_EQ(zel::platform::downloads_folder(), fs::path("/srv/env-downloads"));
    // The variable is still set here, so this shows the file's entry beating it. The Fetched
    // folder is never created, so a configured folder need not exist.
    zel::test::write_text(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    EXPECT_EQ(zel::platform::downloads_folder(), home / "Fetched");
  }
  {
    // The config file is still on disk, yet a relative HOME yields no folder.
    EnvScope relative_home{{"HOME", "relative"}};
    EXPECT_EQ(zel::platform::downloads_folder(), std::nullopt);
  }
}

}  // namespace
