// The wake loop: while the main window is hidden, its page gets a "zel:native-wake" DOM event
// every 45 seconds, so that a page kept in the background can catch up.
#pragma once

#include <chrono>
#include <functional>

#include "shell/app.hpp"

namespace zel::app {

inline constexpr std::chrono::seconds kWakeInterval{45};
inline constexpr const char* kWakeScript = "window.dispatchEvent(new Event('zel:native-wake'))";

// One tick: the wake script into a hidden main window's page; a visible window, a failed
// visibility query or a failed evaluation does nothing more. False when the window is gone.
bool wake_tick(const App& app);

// The wake script into the main window's page, shown or hidden: the machine woke or the network
// came back. Main thread.
void wake_at_once(const App& app);

// Calls `wait(n)` before tick n (1, 2, ...) and ticks until the main window is gone or a wait
// returns false (the application is quitting).
void run_wake_loop(const App& app, const std::function<bool(int tick)>& wait);

// When tick n is due: `start` + n x `interval`, so the rhythm does not drift with the time the
// ticks take.
std::chrono::steady_clock::time_point wake_deadline(
    std::chrono::steady_clock::time_point start, int tick,
    std::chrono::steady_clock::duration interval = kWakeInterval);

// Runs the loop on one of the application's workers, each tick at its wake_deadline.
Result<void> start_wake_loop(const App& app, std::chrono::steady_clock::duration interval = kWakeInterval);

}  // namespace zel::app
