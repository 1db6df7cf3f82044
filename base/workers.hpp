// Work off the main thread. Every task runs on a thread of its own, at most `limit` at once; each
// gets a stop token, and `stop` asks every task to end and joins them all. Nothing outlives it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace zel::base {

class Workers {
 public:
  using Task = std::function<void(std::stop_token stop)>;

  explicit Workers(std::size_t limit = kDefaultLimit);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts `task` now; fails when `limit` tasks are running or the workers are stopping.
  Result<void> start(Task task);

  // Asks every task to stop, then joins them. While any runs, `pump` is called between short waits:
  // a task may be waiting for the thread that stops it (a trip to the main thread), which the pump
  // lets through. Later `start`s fail. Call it from one thread; calling it again does nothing.
  void stop(const std::function<void()>& pump = {});

  // Tasks started and not yet finished.
  std::size_t running() const;

  static constexpr std::size_t kDefaultLimit = 64;

 private:
  struct Slot {
    std::jthread thread;
    std::shared_ptr<bool> done;  // guarded by lock_
  };
  void reap_locked();

  const std::size_t limit_;
  mutable std::mutex lock_;
  std::condition_variable finished_;
  std::vector<Slot> slots_;
  bool stopping_ = false;
};

// Sleeps until `deadline`; false when the stop came first.
bool sleep_until(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);

}  // namespace zel::base
