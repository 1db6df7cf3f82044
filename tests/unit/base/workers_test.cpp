#include "base/workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/deadline.hpp"

namespace {

using namespace std::chrono_literals;
using zel::base::Workers;

// A gate the tasks wait at until the test opens it, or the time limit has passed: a test that
// fails before it opens the gate still ends, its workers' tasks with it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, zel::test::kWaitLimit, [&] { return open; }))
      ADD_FAILURE() << "the gate never opened";
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
};

TEST(Workers, TasksBeyondTheLimitWaitTheirTurnInOrderAndAFullQueueRefuses) {
  // threads: how many run at once; the queue holds two more. Order is only defined with one thread:
  // with two, the two waiting tasks leave the queue in order but may start their bodies either way.
  for (std::size_t threads : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(threads);
    // Made before the workers, whose end waits for their tasks: what the tasks touch outlives them.
    Gate gate;
    std::mutex m;
    std::vector<int> order;
    Workers workers(threads, 2);
    auto task = [&](int n) {
      return [&, n](const std::stop_token&) {
        {
          std::lock_guard<std::mutex> g(m);
          order.push_back(n);  // the order tasks start in
        }
        gate.wait();
      };
    };
    const int queued = static_cast<int>(threads) + 2;
    for (int n = 1; n <= queued; ++n) ASSERT_TRUE(workers.start(task(n)).ok()) << n;
    auto started = [&] {
      std::lock_guard<std::mutex> g(m);
      return order.size();
    };
    ASSERT_TRUE(zel::test::wait_until([&] { return started() >= threads; }));
    EXPECT_EQ(workers.running(), threads + 2);  // the threads busy, two waiting
    auto refused = workers.start(task(queued + 1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "too many tasks at once");
    gate.release();
    ASSERT_TRUE(zel::test::wait_until([&] { return workers.running() == 0; }));
    ASSERT_EQ(order.size(), static_cast<std::size_t>(queued));
    // The waiting ones started after the busy ones.
    std::vector<int> waited(order.begin() + static_cast<std::ptrdiff_t>(threads), order.end());
    if (threads > 1) std::sort(waited.begin(), waited.end());
    EXPECT_EQ(waited, (std::vector<int>{queued - 1, queued}));
    EXPECT_TRUE(workers.start(task(queued + 2)).ok());  // room again
    workers.stop();
  }
}

TEST(Workers, StopDropsWaitingTasksWithoutRunningThem) {
  Workers workers(1);
  std::atomic<bool> late_ran{false};
  auto dropped = std::make_shared<int>(0);
  ASSERT_TRUE(workers
                  .start([](const std::stop_token& stop) {
                    (void)zel::base::sleep_until(stop, std::chrono::steady_clock::now() + 1h);
                  })
                  .ok());
  ASSERT_TRUE(workers.start([&late_ran, dropped](const std::stop_token&) { late_ran = true; }).ok());
  EXPECT_EQ(dropped.use_count(), 2);
  workers.stop();
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(dropped.use_count(), 1);  // the waiting task and what it held are gone
}

TEST(Workers, StopCutsSleepsShortJoinsAndRefusesNewWork) {
  Workers workers;
  std::atomic<int> woken{0}, overslept{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(workers
                    .start([&](const std::stop_token& stop) {
                      if (zel::base::sleep_until(stop, std::chrono::steady_clock::now() + 1h))
                        ++overslept;
                      else
                        ++woken;
                    })
                    .ok());
  }
  workers.stop();
  EXPECT_EQ(woken, 3);  // all three ended before stop returned
  EXPECT_EQ(overslept, 0);
  EXPECT_EQ(workers.running(), 0u);
  auto late = workers.start([](const std::stop_token&) {});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), "the application is quitting");
  workers.stop();  // again: nothing left to do
}

TEST(Workers, APumpLetsATaskWaitingForTheStoppingThreadFinish) {
  // The task waits for something only the stopping thread does (as a trip to the main thread waits
  // for the event loop): stop must keep pumping instead of blocking in a join.
  std::atomic<bool> posted{false}, answered{false};
  Workers workers;
  ASSERT_TRUE(workers
                  .start([&](const std::stop_token&) {
                    posted = true;
                    (void)zel::test::wait_until([&] { return answered.load(); });
                  })
                  .ok());
  ASSERT_TRUE(zel::test::wait_until([&] { return posted.load(); }));
  int pumps = 0;
  workers.stop([&] {
    ++pumps;
    answered = true;
  });
  EXPECT_GE(pumps, 1);
  EXPECT_EQ(workers.running(), 0u);
}

TEST(Workers, SleepUntilAPastDeadlineReturnsAtOnceUnlessStopped) {
  std::stop_source source;
  EXPECT_TRUE(zel::base::sleep_until(source.get_token(), std::chrono::steady_clock::now() - 1s));
  source.request_stop();
  EXPECT_FALSE(zel::base::sleep_until(source.get_token(), std::chrono::steady_clock::now() + 1h));
}

}  // namespace
