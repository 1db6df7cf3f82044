// A fake shell with the main window, a throwaway home for the login item, and the client's command
// groups with recording notification hooks and opener.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/system.hpp"
#include "commands/zel_app.hpp"
#include "commands/zel_push.hpp"
#include "platform/process.hpp"
#include "support/fake_shell.hpp"
#include "support/scratch.hpp"

namespace zel::test {

using TempFolder = Scratch;

struct CommandsWorld {
  FakeShell shell;
  TempFolder home;
  platform::LoginItem login_item;
  std::vector<commands::NotificationRequest> shown;
  int settings_opened = 0;
  std::vector<std::string> opened;
  std::optional<std::string> opener_error;  // the opener fails with this when set
  std::vector<CommandGroup> groups;

  CommandsWorld() {
    (void)shell.add_main_window();
    shell.calls.clear();
    login_item.name = "ZEL";
    login_item.program = platform::executable_path();
    login_item.args = {"--hidden"};
    login_item.file =
        platform::xdg_autostart_file("ZEL", (home.path() / "config").c_str(), home.path().c_str());
    commands::NotificationHooks hooks;
    hooks.show = [this](const App&, commands::NotificationRequest r) -> Result<void> {
      shown.push_back(std::move(r));
      return {};
    };
    hooks.open_settings = [this]() -> Result<void> {
      ++settings_opened;
      return {};
    };
    groups.push_back(commands::opener_group([this](const std::string& address) -> Result<void> {
      if (opener_error) return fail(*opener_error);
      opened.push_back(address);
      return {};
    }));
    groups.push_back(commands::zel_app_group({login_item, hooks}));
    groups.push_back(commands::zel_push_group());
    groups.push_back(commands::process_group());
  }

  // Calls a group's dispatcher directly, past the bridge and its checks.
  std::optional<CommandAnswer> call(std::string_view group, std::string_view command,
                                    nlohmann::json args = nlohmann::json::object()) {
    auto g =
        std::find_if(groups.begin(), groups.end(), [&](const CommandGroup& x) { return x.name == group; });
    CommandCall c;
    c.app = &shell.app();
    c.args = std::move(args);
    return g->dispatch(command, c);
  }
};

// "value:<json>" or "error:<text>", for compact expectations.
inline std::string shown_answer(const std::optional<CommandAnswer>& answer) {
  if (!answer) return "not handled";
  return answer->ok() ? "value:" + answer->value().dump() : "error:" + answer->error();
}

}  // namespace zel::test
