// The page-to-native bridge above the shell: what happens to a call between its arrival, parsed by
// the shell's transport (shell/page_wire.hpp), and its answer. Admission and dispatch: dispatch.hpp.
#pragma once

#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "shell/app.hpp"

namespace zel::commands {

// A window's bridge over `groups`: each call is admitted against the grant table and answered by
// its group; channel messages reach the page they were opened by, in order, and never a later one.
PageBridge make_page_bridge(const App& app, std::vector<CommandGroup> groups);

}  // namespace zel::commands
