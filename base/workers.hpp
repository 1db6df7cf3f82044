// Work off the main thread. At most `limit` threads run at once; tasks started beyond that wait in
// a queue (at most `queue_limit` of them) and run, in order, on the first thread that is free. Each
// task gets a stop token; `stop` asks every running task to end, drops the waiting ones and joins
// every thread. Nothing outlives it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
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

  static constexpr std::size_t kDefaultLimit = 64;
  static constexpr std::size_t kDefaultQueueLimit = 10'000;

  explicit Workers(std::size_t limit = kDefaultLimit, std::size_t queue_limit = kDefaultQueueLimit);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `task` now, or after the tasks already waiting when `limit` threads are busy; fails when
  // the queue is full too or the workers are stopping.
  Result<void> start(Task task);

  // Asks every running task to stop, drops the waiting ones, then joins the threads. While any
  // runs, `pump` is called between short waits: a task may be waiting for the thread that stops it
  // (a trip to the main thread), which the pump lets through. Later `start`s fail. Call it from
  // one thread; calling it again does nothing.
  void stop(const std::function<void()>& pump = {});

  // Tasks started and not yet finished, waiting ones included.
  std::size_t running() const;

 private:
  struct Slot {
    std::jthread thread;
    std::shared_ptr<bool> done;  // guarded by lock_
  };
  void run_on_thread(Task task, const std::stop_token& stop, const std::shared_ptr<bool>& done);
  void reap_locked();

  const std::size_t limit_;
  const std::size_t queue_limit_;
  mutable std::mutex lock_;
  std::condition_variable finished_;
  std::vector<Slot> slots_;
  std::deque<Task> waiting_;
  bool stopping_ = false;
};

// Sleeps until `deadline`; false when the stop came first.
bool sleep_until(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);

}  // namespace zel::base
