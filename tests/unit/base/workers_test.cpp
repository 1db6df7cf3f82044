#include "base/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zel::base::Workers;

// A gate the tasks wait at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
};

TEST(Workers, RefuseBeyondTheLimitUntilATaskHasEnded) {
  Workers workers(2);
  Gate gate;
  std::atomic<int> ran{0};
  auto task = [&](const std::stop_token&) {
    gate.wait();
    ++ran;
  };
  ASSERT_TRUE(workers.start(task).ok());
  ASSERT_TRUE(workers.start(task).ok());
  auto third = workers.start(task);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), "too many tasks at once");
  gate.release();
  while (workers.running() > 0) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(workers.start(task).ok());  // the ended ones make room
  workers.stop();
  EXPECT_EQ(ran, 3);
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
  Workers workers;
  std::atomic<bool> posted{false}, answered{false};
  ASSERT_TRUE(workers
                  .start([&](const std::stop_token&) {
                    posted = true;
                    while (!answered) std::this_thread::sleep_for(1ms);
                  })
                  .ok());
  while (!posted) std::this_thread::sleep_for(1ms);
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
