// The system's default handler for an address (browser, mail, telephone): xdg-open on Linux.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zel::platform {

// Gets the error text when the handler cannot start or fails, nothing when it succeeded.
using OpenDone = std::function<void(std::optional<std::string> error)>;

// What hands an address to the system's handler: open_url in the client, stand-ins in tests.
using UrlOpener = std::function<void(const std::string& address, OpenDone done)>;

// Starts the opener without waiting. `done` runs on the thread of the default main context.
void open_url(const std::string& address, OpenDone done);

}  // namespace zel::platform
