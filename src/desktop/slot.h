// A one-slot hand-over between threads: the first value put is kept, later
// ones are dropped, and putting never waits. The quit flow and automation
// mode hand page answers to the thread that waits for them through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace corvane::desktop {

template <typename T>
class Slot {
 public:
  // Keeps `value` unless one is already there; false when it was dropped.
  bool Put(T value) {
    {
      std::lock_guard lock(mu_);
      if (value_) return false;
      value_ = std::move(value);
    }
    cv_.notify_all();
    return true;
  }

  // Waits for the value (left in place for other waiters) until `deadline` or until `context` ends; nullopt then.
  std::optional<T> Wait(const base::Context& context, base::Context::TimePoint deadline) {
    std::unique_lock lock(mu_);
    while (!value_) {
      if (context.Done() || base::Context::Clock::now() >= deadline) return std::nullopt;
      // Short slices notice an ended context without a callback that would
      // take this lock on the canceller's thread.
      auto slice = std::min(deadline, base::Context::Clock::now() + std::chrono::milliseconds(50));
      cv_.wait_until(lock, slice);
    }
    return value_;
  }
  std::optional<T> Wait(const base::Context& context) {
    return Wait(context, base::Context::TimePoint::max());
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
};

}  // namespace corvane::desktop
