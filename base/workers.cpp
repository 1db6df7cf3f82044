/*
 * Runs tasks on a bounded set of threads, made on demand. A thread that finishes a task takes the
 * next waiting one, or else marks its slot done and returns; the slot is joined by a later start
 * or by stop. One mutex guards the slots, their done flags, the queue and the stopping flag, and
 * tasks run outside it.
 */
#include "base/workers.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

namespace zel::base {

Workers::Workers(std::size_t limit, std::size_t queue_limit) : limit_(limit), queue_limit_(queue_limit) {}

Workers::~Workers() { stop(); }

void Workers::reap_locked() {
  // A finished thread has returned from its last task: joining it does not wait.
  std::erase_if(slots_, [](const Slot& slot) { return *slot.done; });
}

void Workers::run_on_thread(Task task, const std::stop_token& stop, const std::shared_ptr<bool>& done) {
  for (;;) {
    task(stop);
    Task finished = std::move(task);  // let go of what it holds outside the lock
    finished = nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    // Finding the queue empty and marking the slot done happen under one lock, so no task can be
    // queued for a thread that is about to leave.
    if (stop.stop_requested() || waiting_.empty()) {
      *done = true;
      finished_.notify_all();
      return;
    }
    task = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

Result<void> Workers::start(Task task) {
  std::lock_guard<std::mutex> guard(lock_);
  if (stopping_) return fail("the application is quitting");
  reap_locked();
  // With a limit of 2 and a queue limit of 1, and nothing finishing, the third start waits and the
  // fourth fails.
  if (slots_.size() >= limit_) {
    if (waiting_.size() >= queue_limit_) return fail("too many tasks at once");
    waiting_.push_back(std::move(task));
    return {};
  }
  auto done = std::make_shared<bool>(false);
  try {
    std::jthread thread([this, task = std::move(task), done](const std::stop_token& stop) mutable {
      run_on_thread(std::move(task), stop, done);
    });
    // The new thread may already be running its task, but it needs the lock held here to mark
    // itself done, so the slot is recorded first.
    slots_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start a thread: ") + e.what());
  }
  return {};
}

void Workers::stop(const std::function<void()>& pump) {
  std::unique_lock<std::mutex> guard(lock_);
  // Lets the destructor follow an explicit stop without doing the work twice.
  if (stopping_ && slots_.empty()) return;
  stopping_ = true;
  std::deque<Task> dropped = std::exchange(waiting_, {});
  for (Slot& slot : slots_) slot.thread.request_stop();
  guard.unlock();
  dropped.clear();  // outside the lock: a task's captures may do anything when they go
  guard.lock();
  while (!std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return *slot.done; })) {
    if (pump) {
      // The pump runs unlocked, since finishing tasks need the lock; the short wait after it then
      // bounds the time until the next pump.
      guard.unlock();
      pump();
      guard.lock();
      finished_.wait_for(guard, std::chrono::milliseconds(5));
    } else {
      finished_.wait(guard);
    }
  }
  std::vector<Slot> ended = std::exchange(slots_, {});
  guard.unlock();
  ended.clear();  // joins
}

std::size_t Workers::running() const {
  std::lock_guard<std::mutex> guard(lock_);
  return waiting_.size() + static_cast<std::size_t>(std::count_if(
                               slots_.begin(), slots_.end(), [](const Slot& slot) { return !*slot.done; }));
}

bool sleep_until(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline) {
  std::mutex m;
  std::condition_variable_any woken;
  std::unique_lock<std::mutex> guard(m);
  // The predicate is constantly false, so a spurious wake-up goes back to sleep; only the deadline
  // or the stop token ends the wait.
  woken.wait_until(guard, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace zel::base
