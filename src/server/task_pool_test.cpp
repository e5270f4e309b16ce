/*
 * Checks TaskPool under real threads: tasks that block each other finish only if all run at once,
 * sequential tasks reuse and later retire threads, the destructor completes submitted work, and
 * the cap refuses extra tasks until room returns.
 */
#include "server/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvane::server {
namespace {

using namespace std::chrono_literals;

TEST(TaskPoolTest, RunsBlockingTasksSideBySide) {
  // Every task waits until all of them have started: only a pool that runs
  // each task at once finishes.
  constexpr int kTasks = 24;
  TaskPool pool;
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> met{0};
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(pool.Run([&] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      // Each task waits until all 24 have started, so any task left queued behind a busy thread
      // would make every wait time out and met fall short.
      if (cv.wait_for(lock, 5s, [&] { return started == kTasks; })) ++met;
    }));
  }
  pool.WaitIdle();
  EXPECT_EQ(met.load(), kTasks);
}

TEST(TaskPoolTest, ReusesIdleThreadsAndRetiresThemLater) {
  TaskPool pool(64, 100ms);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(pool.Run([] {}));
    pool.WaitIdle();
  }
  // One task at a time, each awaited, needs only a reused thread or two rather than twenty.
  EXPECT_LE(pool.threads(), 2u);
  auto until = std::chrono::steady_clock::now() + 5s;
  while (pool.threads() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.threads(), 0u);
  // A retired pool still runs new work.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.Run([&] { ran = true; }));
  pool.WaitIdle();
  EXPECT_TRUE(ran);
}

TEST(TaskPoolTest, DestructorFinishesQueuedWork) {
  std::atomic<int> done{0};
  {
    TaskPool pool;
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(pool.Run([&] {
        std::this_thread::sleep_for(20ms);
        ++done;
      }));
    }
  }
  // The pool's scope has ended, so its destructor has let all eight tasks finish.
  EXPECT_EQ(done.load(), 8);
}

TEST(TaskPoolTest, RefusesTasksPastTheCapAndTakesThemAgainOnceOneEnds) {
  constexpr std::size_t kCap = 4;
  TaskPool pool(kCap);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  auto blocked = [&] {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 5s, [&] { return release; });
  };
  for (std::size_t i = 0; i < kCap; ++i) ASSERT_TRUE(pool.Run(blocked));
  std::atomic<bool> ran{false};
  // Four blocked tasks fill the cap of four, so a fifth is refused at once.
  EXPECT_FALSE(pool.Run([&] { ran = true; }));
  EXPECT_LE(pool.threads(), kCap);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  pool.WaitIdle();
  EXPECT_FALSE(ran);  // a refused task is dropped, never run later
  EXPECT_TRUE(pool.Run([&] { ran = true; }));
  pool.WaitIdle();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace corvane::server
