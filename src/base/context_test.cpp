/*
 * Tests for Context: cancellation spreads from parent to child but not back, OnDone callbacks run
 * once or at once when late, deadlines end a context with kDeadline, and waits wake on a cancel
 * from another thread.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace corvane::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenAndCallbacksOnce) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  std::atomic<int> calls{0};
  auto reg = child.OnDone([&] { calls++; });
  EXPECT_FALSE(child.Done());
  parent.Cancel();
  // The second Cancel checks that cancelling an ended context does not rerun the callback, as the
  // count of 1 below shows.
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Why(), Context::End::kCancelled);
  EXPECT_EQ(calls.load(), 1);
  // A callback registered after the end runs at once.
  auto late = child.OnDone([&] { calls++; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, CancellingAChildLeavesTheParentRunning) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
}

TEST(Context, DeadlineEndsTheContextAndWakesWaiters) {
  Context ctx = Context::WithTimeout(Context::Background(), 50ms);
  std::atomic<bool> fired{false};
  auto reg = ctx.OnDone([&] { fired = true; });
  auto start = Context::Clock::now();
  EXPECT_TRUE(ctx.WaitFor(5s));
  // The 2s bound sits far above the 50ms timeout and only proves the wait did not run its full 5s.
  EXPECT_LT(Context::Clock::now() - start, 2s);
  EXPECT_EQ(ctx.Why(), Context::End::kDeadline);
  // The timer thread fires the callback; give it a moment when Done() noticed first.
  for (int i = 0; i < 100 && !fired; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fired.load());
  // A child inherits the earlier deadline and its reason.
  Context child = Context::WithTimeout(ctx, 1h);
  EXPECT_TRUE(child.Done());
}

TEST(Context, WaitReturnsEarlyOnCancelFromAnotherThread) {
  Context ctx = Context::WithCancel(Context::Background());
  // ctx is captured by copy; copies share one state, so Cancel on the copy ends the context the
  // main thread waits on.
  std::thread t([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  EXPECT_TRUE(ctx.WaitFor(10s));
  t.join();
  // Background never ends, so the 1ms wait runs out and returns false.
  EXPECT_FALSE(Context::Background().WaitFor(1ms));
}

}  // namespace
}  // namespace corvane::base
