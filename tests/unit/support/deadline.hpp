// Time limits for unit tests that wait on another thread or process: a waiting test whose
// assertion fails ends with a failure, well inside the limit ctest gives each case
// (ZEL_UNIT_TEST_TIMEOUT), instead of waiting for something that never comes.
#pragma once

#include <chrono>
#include <future>
#include <thread>

namespace zel::test {

inline constexpr std::chrono::seconds kWaitLimit{20};

// Polls `done` until it holds; false when it still does not after `limit`.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Plays a fake shell's queued main-thread tasks until `done` holds; false after the limit.
template <class Shell, class Done>
bool drain_until(Shell& shell, Done done, std::chrono::milliseconds limit = kWaitLimit) {
  return wait_until(
      [&] {
        shell.drain();
        return done();
      },
      limit);
}

// Whether the future has its value within the limit.
template <class T>
bool ready_within(const std::future<T>& future, std::chrono::milliseconds limit = kWaitLimit) {
  return future.wait_for(limit) == std::future_status::ready;
}

}  // namespace zel::test
