// The engine-independent half of the page-to-native bridge: who may call what, which group answers,
// and the messages exchanged with the bridge's script in the page.
//
// A call is admitted only when it comes from the top frame of the window's page, that frame's origin
// is the one the engine shows in the web view, and the grant table admits the engine's address for
// the command in that window. Then the group named in the command answers it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "config/permissions.hpp"
#include "url/url.hpp"

namespace zel::commands {

struct PageCall {
  // From the engine.
  std::string window;      // label of the window whose web view received the call
  std::string engine_url;  // that web view's current main-frame address
  // From the bridge's own script in the calling frame, which the page's scripts cannot reach.
  std::string frame_url;
  bool top_frame = false;
  // From the page.
  std::string command;  // "plugin:<group>|<command>"
  nlohmann::json args;
  // engine_url parsed, from a caller that keeps it so (it changes only with navigation); it must be
  // exactly that. Null: parsed at admission.
  const url::Url* engine = nullptr;
};

// The bridge's refusal texts; `command` is the name as invoked.
std::string not_allowed_text(std::string_view command);
std::string group_not_found_text(std::string_view group);
std::string command_not_found_text(std::string_view command);

// Checks the call and hands it to its group; exactly one answer. The command may open channels
// through `channels` while it runs.
CommandAnswer dispatch_page_call(const App& app, std::span<const CommandGroup> groups,
                                 const std::vector<config::GrantRow>& table, PageCall call,
                                 const ChannelOpener& channels);

// The same for a caller that can take an answer later. A command that takes its answer over
// (CommandCall::answer_later) leaves the result empty; `later` then gets exactly one answer, on the
// thread that gives it, and an error when the command lets go of its answer without giving one.
std::optional<CommandAnswer> dispatch_page_call(const App& app, std::span<const CommandGroup> groups,
                                                const std::vector<config::GrantRow>& table, PageCall call,
                                                const ChannelOpener& channels, LaterAnswer later);

}  // namespace zel::commands
