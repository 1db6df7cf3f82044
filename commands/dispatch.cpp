#include "commands/dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>

#include "base/json_depth.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

namespace zel::commands {

namespace {

using nlohmann::json;

constexpr std::string_view kPluginPrefix = "plugin:";

// The frame that called must be the page the engine shows: the same origin, and a real one (an
// opaque origin never equals anything).
bool same_page_origin(const std::string& frame_url, const std::string& engine_url) {
  std::optional<url::Url> frame = url::parse(frame_url);
  std::optional<url::Url> engine = url::parse(engine_url);
  return frame && engine && frame->origin() == engine->origin();
}

// The answer of a call whose command took it over. Given once; a command that lets go of it without
// answering leaves an error, so that the page's promise always settles.
class Deferral {
 public:
  explicit Deferral(LaterAnswer later) : later_(std::move(later)) {}
  Deferral(const Deferral&) = delete;
  Deferral& operator=(const Deferral&) = delete;
  ~Deferral() {
    if (!taken_) return;
    try {
      give(fail("the command ended without answering"));
    } catch (...) {
    }
  }

  void take() { taken_ = true; }
  bool taken() const { return taken_; }
  void give(CommandAnswer answer) {
    if (!given_.exchange(true)) later_(std::move(answer));
  }

 private:
  LaterAnswer later_;
  std::atomic<bool> taken_{false};
  std::atomic<bool> given_{false};
};

struct Admitted {
  const CommandGroup* group = nullptr;
  std::string_view command;
  CommandCall call;
};

Result<Admitted> admit(const App& app, std::span<const CommandGroup> groups,
                       const std::vector<config::GrantRow>& table, const PageCall& call,
                       const ChannelOpener& channels) {
  if (!call.top_frame || !same_page_origin(call.frame_url, call.engine_url)) {
    return fail(not_allowed_text(call.command));
  }
  // The engine's address decides, never the frame's own claim.
  const config::Grant* grant =
      config::admit(table, call.command, {call.engine_url, call.window, call.window});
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
  admitted.call.open_channel = channels;
  if (call.args.is_object()) {
    admitted.call.args = call.args;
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
                                 const std::vector<config::GrantRow>& table, const PageCall& call,
                                 const ChannelOpener& channels) {
  // Without a way to answer later, every command answers by returning.
  return *dispatch_page_call(app, groups, table, call, channels, LaterAnswer());
}

std::optional<CommandAnswer> dispatch_page_call(const App& app, std::span<const CommandGroup> groups,
                                                const std::vector<config::GrantRow>& table,
                                                const PageCall& call, const ChannelOpener& channels,
                                                LaterAnswer later) {
  Result<Admitted> admitted = admit(app, groups, table, call, channels);
  if (!admitted) return CommandAnswer(Error{admitted.error()});
  Admitted& a = admitted.value();
  std::shared_ptr<Deferral> deferral;
  if (later) {
    deferral = std::make_shared<Deferral>(std::move(later));
    a.call.answer_later = [deferral] {
      deferral->take();
      return LaterAnswer([deferral](CommandAnswer answer) { deferral->give(std::move(answer)); });
    };
  }
  std::optional<CommandAnswer> answer;
  try {
    answer = a.group->dispatch(a.command, a.call);
  } catch (const std::exception& e) {
    // A command must answer with a value or an error text; nothing else reaches the page.
    answer = CommandAnswer(fail(std::string("command failed: ") + e.what()));
    if (deferral && deferral->taken()) deferral->give(std::move(*answer));
  }
  if (deferral && deferral->taken()) return std::nullopt;
  if (!answer) return CommandAnswer(fail(command_not_found_text(call.command)));
  return answer;
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  if (!json_nesting_within(text)) return fail("invalid call");
  try {
    json outer = json::parse(text);
    if (!outer.is_object()) return fail("invalid call");
    auto call = outer.find("call");
    auto url = outer.find("url");
    auto top = outer.find("top");
    if (call == outer.end() || !call->is_string() || url == outer.end() || !url->is_string() ||
        top == outer.end() || !top->is_boolean()) {
      return fail("invalid call");
    }
    const std::string& request_text = call->get_ref<const std::string&>();
    if (!json_nesting_within(request_text)) return fail("invalid call");
    json request = json::parse(request_text);
    if (!request.is_object()) return fail("invalid call");
    BridgeMessage message;
    message.id = request.value("id", json(nullptr));
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) return fail("invalid call");
    message.command = cmd->get<std::string>();
    message.args = request.value("args", json(nullptr));
    message.frame_url = url->get<std::string>();
    message.top_frame = top->get<bool>();
    return message;
  } catch (const json::exception&) {
    return fail("invalid call");
  }
}

json bridge_call_id(std::string_view text) {
  if (!json_nesting_within(text)) return nullptr;
  json outer = json::parse(text, nullptr, false);
  if (!outer.is_object()) return nullptr;
  auto id = outer.find("id");
  return id != outer.end() && id->is_number() ? *id : json(nullptr);
}

std::string bridge_reply(const json& id, const CommandAnswer& answer) {
  json reply{{"id", id}, {"ok", answer.ok()}};
  if (answer.ok()) {
    reply["value"] = answer.value();
  } else {
    reply["error"] = answer.error();
  }
  // Error texts may carry bytes of file names that are not UTF-8; they must not stop the answer.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zel::commands
