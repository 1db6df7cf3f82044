// The running executable and the restart a page can ask for.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace zel::platform {

// Canonical absolute path of the running executable as found at the first call, which start-up
// makes; empty when the system does not say. An installed update keeps that path and its new
// executable is what a restart runs.
std::string executable_path();

// Whether `program` can be started again: it must still be there and executable. Asked before a
// restart is promised, so a page is never told yes by a client that then only ends.
Result<void> check_restart_target(const std::string& program);

// Marks the process for a restart once its event loop has ended.
void request_restart();
bool restart_requested();

// When a restart was requested: gives up the application's name on the session bus, so the new
// process does not hand itself over to this one, then replaces this process with the executable at
// its canonical path, the same arguments after the program name. Returns only on failure (with the
// error text) or when no restart was requested.
Result<void> exec_restart_if_requested(const std::vector<std::string>& args, const std::string& bus_name);

}  // namespace zel::platform
