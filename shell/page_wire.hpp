// The page-to-native bridge's wire: both scripts that run in a page, the text the relay sends for a
// call, its parser, and the texts that go back. One file owns every name and format the two sides
// share, so the scripts and the parser change together and are tested together.
//
// In the page's own world the page script defines `__ZEL_IPC__`: `invoke` turns a call into a
// "zel:ipc-call" DOM event carrying {"id", "cmd", "args"} as JSON text, and `Channel` receives
// "zel:ipc-channel" events. In an isolated script world the page cannot reach, the relay picks the
// call up and posts it to a script message handler that exists only in that world, as four parts:
// a line each for the call's id as it read it (JSON), whether its frame is the top one ("true" or
// "false") and its frame's address, then the page's request text as it is. The reply goes back to
// the page as a "zel:ipc-reply" event. Who may call what is decided above the shell
// (commands/dispatch.hpp), on the parsed request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace zel {

// The isolated world of the relay and its message handler: names the page never sees.
inline constexpr const char* kRelayWorld = "zel-bridge";
inline constexpr const char* kRelayHandler = "zelBridge";

// The page's half, for every frame at document start in the page's own world.
std::string_view page_script();
// The relay, for every frame at document start in kRelayWorld.
std::string_view relay_script();

// One call of the page, as the relay saw it.
struct PageRequest {
  nlohmann::json id;  // echoed in the reply; the page matches replies by it
  std::string command;
  nlohmann::json args;  // null when the page sent none
  // From the relay, which the page's scripts cannot reach.
  std::string frame_url;
  bool top_frame = false;
};

// The relay's text for one call; "invalid call" for anything else.
Result<PageRequest> parse_relay_message(std::string_view text);
// The id the relay read, for the reply to a call that does not parse (the page's JSON may hold
// text this side refuses, such as half a surrogate pair); null when there is none.
nlohmann::json relay_call_id(std::string_view text);

// The reply text: {"id", "ok": true, "value"} or {"id", "ok": false, "error"}.
std::string reply_text(const nlohmann::json& id, const Result<nlohmann::json>& answer);

// A channel's message `index` (0, 1, ...), as the page script reads it.
std::string channel_message(std::uint64_t channel, std::uint64_t index, nlohmann::json message);
// The script, for the relay's world, that hands a channel message to the page.
std::string channel_delivery_script(std::string_view message);

}  // namespace zel
