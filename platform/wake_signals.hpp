// The machine's wake and the network's return, as the desktop reports them: logind's
// PrepareForSleep(false) on the system bus after a suspend, and GLib's network monitor becoming
// available again. A page kept in the background has missed its timers by then and should hear of
// it at once instead of at its next wake tick.
#pragma once

#include <functional>
#include <string_view>

namespace zel::platform {

// What woke: "resume" or "network".
using WakeHandler = std::function<void(std::string_view reason)>;

// Calls `on_wake` on the main thread for every resume and every return of the network, for as long
// as the process runs. Without a system bus or logind only the network is watched; nothing fails.
// Called once, on the main thread, after the main loop's context exists.
void watch_wake_signals(WakeHandler on_wake);

}  // namespace zel::platform
