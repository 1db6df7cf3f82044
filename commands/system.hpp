// The shell facilities a page may reach besides the client's own groups: the URL opener
// ("opener") and process control ("process").
#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"
#include "commands/command.hpp"

namespace zel::commands {

inline constexpr const char* kOpenerGroup = "opener";
inline constexpr const char* kProcessGroup = "process";

// Hands an address to the system's default handler; an error when the handler cannot start.
using SystemOpener = std::function<Result<void>(const std::string& address)>;

// "open_url" {url}: opens the address when the admitting grant's scope allows it.
CommandGroup opener_group(SystemOpener opener);

// The platform's opener (xdg-open): start failures are answered, later failures go to standard
// error as "external open failed: ...".
SystemOpener system_opener();

// "restart": ends the event loop, then starts the same executable with the same arguments.
CommandGroup process_group();

// What "restart" does, for other commands that restart (an installed update): marks the restart and
// posts the end of the event loop, so that answers posted before it still leave. Any thread. When the
// executable cannot be started again, nothing ends and the reason is returned.
Result<void> restart_app(const App& app);

}  // namespace zel::commands
