#include "commands/dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

#include "base/json_depth.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

namespace zel::commands {

namespace {

using nlohmann::json;

constexpr std::string_view kPluginPrefix = "plugin:";

// The frame that called must be the page the engine shows: the same origin, and a real one (an
// opaque origin never equals anything). Mostly the frame reports the engine's address to the letter,
// and the address parsed once serves for both.
bool same_page_origin(std::string_view frame_url, std::string_view engine_url, const url::Url& engine) {
  const url::Origin origin = engine.origin();
  if (frame_url == engine_url) return !origin.opaque;
  const std::optional<url::Url> frame = url::parse(frame_url);
  return frame && frame->origin() == origin;
}

// The answer of a call whose command took it over. Given once; a command that lets go of it without
// answering leaves an error, so that the page's promise always settles.
class Deferral {
 public:
  explicit Deferral(LaterAnswer later) : later_(std::move(later)) {}
  Deferral(const Deferral&) = delete;
  Deferral& operator=(const Deferral&) = delete;
  ~Deferral() {
    try {
      give(fail("the command ended without answering"));
    } catch (...) {
    }
  }

  void give(CommandAnswer answer) {
    if (!given_.exchange(true)) later_(std::move(answer));
  }

 private:
  LaterAnswer later_;
  std::atomic<bool> given_{false};
};

struct Admitted {
  const CommandGroup* group = nullptr;
  std::string_view command;
  CommandCall call;
};

// Takes the call's arguments when it admits the call.
Result<Admitted> admit(const App& app, std::span<const CommandGroup> groups,
                       const std::vector<config::GrantRow>& table, PageCall& call,
                       const ChannelOpener& channels) {
  if (!call.top_frame) return fail(not_allowed_text(call.command));
  std::optional<url::Url> parsed;
  const url::Url* engine = call.engine;
  if (engine == nullptr) {
    parsed = url::parse(call.engine_url);
    engine = parsed ? &*parsed : nullptr;
  }
  if (engine == nullptr || !same_page_origin(call.frame_url, call.engine_url, *engine)) {
    return fail(not_allowed_text(call.command));
  }
  // The engine's address decides, never the frame's own claim.
  const config::Grant* grant = config::admit(table, call.command, *engine, call.window, call.window);
  if (grant == nullptr) return fail(not_allowed_text(call.command));

  std::string_view name = call.command;
  std::size_t bar = name.find('|');
  if (!name.starts_with(kPluginPrefix) || bar == std::string_view::npos) {
    return fail(command_not_found_text(call.command));
  }
  std::string_view group_name = name.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
  auto group =
      std::find_if(groups.begin(), groups.end(), [&](const CommandGroup& g) { return g.name == group_name; });
  if (group == groups.end() || !group->dispatch) return fail(group_not_found_text(group_name));

  Admitted admitted;
  admitted.group = &*group;
  admitted.command = name.substr(bar + 1);
  admitted.call.app = &app;
  admitted.call.scope = grant->scope ? &*grant->scope : nullptr;
  // Refers to the caller's opener, which outlives the command's run.
  if (channels) admitted.call.open_channel = std::cref(channels);
  if (call.args.is_object()) {
    admitted.call.args = std::move(call.args);
  } else if (!call.args.is_null()) {
    return fail("invalid arguments of command " + call.command + ": expected an object");
  }
  return admitted;
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}
std::string group_not_found_text(std::string_view group) {
  return "plugin " + std::string(group) + " not found";
}
std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

CommandAnswer dispatch_page_call(const App& app, std::span<const CommandGroup> groups,
                                 const std::vector<config::GrantRow>& table, PageCall call,
                                 const ChannelOpener& channels) {
  // Without a way to answer later, every command answers by returning.
  return *dispatch_page_call(app, groups, table, std::move(call), channels, LaterAnswer());
}

std::optional<CommandAnswer> dispatch_page_call(const App& app, std::span<const CommandGroup> groups,
                                                const std::vector<config::GrantRow>& table, PageCall call,
                                                const ChannelOpener& channels, LaterAnswer later) {
  Result<Admitted> admitted = admit(app, groups, table, call, channels);
  if (!admitted) return CommandAnswer(Error{admitted.error()});
  Admitted& a = admitted.value();
  // Made only for a command that takes its answer over; most answer by returning. answer_later is
  // called while the command runs, so it may refer to the locals here.
  std::shared_ptr<Deferral> deferral;
  if (later) {
    a.call.answer_later = [&deferral, &later] {
      if (!deferral) deferral = std::make_shared<Deferral>(std::move(later));
      return LaterAnswer([deferral = deferral](CommandAnswer answer) { deferral->give(std::move(answer)); });
    };
  }
  std::optional<CommandAnswer> answer;
  try {
    answer = a.group->dispatch(a.command, a.call);
  } catch (const std::exception& e) {
    // A command must answer with a value or an error text; nothing else reaches the page.
    answer = CommandAnswer(fail(std::string("command failed: ") + e.what()));
    if (deferral) deferral->give(std::move(*answer));
  }
  if (deferral) return std::nullopt;
  if (!answer) return CommandAnswer(fail(command_not_found_text(call.command)));
  return answer;
}

}  // namespace zel::commands
