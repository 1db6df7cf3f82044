// The page-to-native bridge above the shell: the page-side API, the envelope the shell's relay
// carries, and what happens to a call between its arrival and its reply.
//
// The page script defines `__ZEL_IPC__` in the page's own world: `invoke` turns a call into a
// "zel:ipc-call" DOM event carrying {"id", "cmd", "args"} as JSON text, and `Channel` receives
// "zel:ipc-channel" events. The shell's relay, in a world the page cannot reach, picks the call up,
// wraps it in an envelope with what it sees of its own frame (see BridgeMessage in dispatch.hpp)
// and hands it over as a PageMessage; the reply goes back to the page as a "zel:ipc-reply" event.
// Admission and dispatch: dispatch.hpp.
#pragma once

#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "shell/app.hpp"

namespace zel::commands {

// The page's half of the bridge, for every frame at document start.
std::string_view page_bridge_script();

// A window's bridge over `groups`: each call is admitted against the grant table and answered by
// its group; channel messages reach the page they were opened by, in order, and never a later one.
PageBridge make_page_bridge(const App& app, std::vector<CommandGroup> groups);

}  // namespace zel::commands
