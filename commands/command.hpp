// What a page-to-native command sees of its call, and how a command group plugs into the bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "config/permissions.hpp"

namespace zel {

struct App;

// A command's answer: a JSON value, or an error text that the page's promise rejects with.
using CommandAnswer = Result<nlohmann::json>;

// A channel the page created and passed as an argument. `send` may be called from any thread; the
// page receives the messages in the order they were sent, and nothing once it has navigated away.
struct Channel {
  std::uint64_t id = 0;
  std::function<void(nlohmann::json message)> send;
};

// Opens the calling page's channel with this id.
using ChannelOpener = std::function<Channel(std::uint64_t id)>;

// The answer to a call, given after its command has returned. May be called from any thread; only
// the first call counts.
using LaterAnswer = std::function<void(CommandAnswer answer)>;

struct CommandCall {
  const App* app = nullptr;
  nlohmann::json args = nlohmann::json::object();  // always an object
  // The scope of the grant that admitted the call; null when that grant has none.
  const config::Scope* scope = nullptr;
  // Empty when the caller cannot receive channel messages. Open channels before returning: the
  // opener is the caller's, valid while the command runs.
  ChannelOpener open_channel;
  // For commands that finish on another thread: takes over the call's answer, which then goes to
  // the returned function and no longer is what the command returns. Call it on the calling thread,
  // before returning. Empty when the caller can only take the returned answer.
  std::function<LaterAnswer()> answer_later;
};

// Runs `command` when the group knows it and returns its one answer; nullopt leaves an unknown name
// to the bridge, which then answers with its not-found text.
using CommandDispatcher =
    std::function<std::optional<CommandAnswer>(std::string_view command, const CommandCall& call)>;

// A named group of commands, called from pages as "plugin:<name>|<command>".
struct CommandGroup {
  std::string name;
  CommandDispatcher dispatch;
};

}  // namespace zel
