// The system's default handler for an address (browser, mail, telephone): xdg-open on Linux.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zel::platform {

// Starts the opener without waiting; `done` gets the error text when it cannot start or fails.
// `done` runs on the thread of the default main context.
void open_url(const std::string& address, std::function<void(std::optional<std::string> error)> done);

}  // namespace zel::platform
