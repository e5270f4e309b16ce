// The cancellation context that every wait in Corvane takes: a cancel signal
// with an optional deadline, derived from a parent (an RPC request, a job, a
// command's interrupt or timeout).
//
// Contract for callbacks registered with OnDone: they run exactly once, on the
// thread that cancels (or on the deadline timer's thread), and must only
// signal: never take a lock that a canceller may hold. That is what lets the
// core cancel a job while holding its own lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

namespace corvane::base {

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  enum class End { kNone, kCancelled, kDeadline };

  // A context that never ends. Cheap to copy, as are all contexts.
  Context() = default;
  static Context Background() { return Context(); }
  // A child that ends when Cancel is called on it or when the parent ends.
  static Context WithCancel(const Context& parent);
  // A child that also ends at `deadline` (or at the parent's, when earlier).
  static Context WithDeadline(const Context& parent, TimePoint deadline);
  static Context WithTimeout(const Context& parent, Clock::duration timeout);

  // Ends this context and its children. Safe from any thread, any number of times.
  void Cancel() const;
  bool Done() const;
  // Why the context ended; kNone while it runs.
  End Why() const;
  // A user-facing text for how the context ended ("" while it runs).
  std::string_view EndMessage() const;
  std::optional<TimePoint> Deadline() const;
  std::stop_token Token() const;

  // Blocks until the context ends or `until` passes. Returns Done().
  bool WaitUntil(TimePoint until) const;
  bool WaitFor(Clock::duration d) const { return WaitUntil(Clock::now() + d); }

  // Runs fn once when the context ends, immediately when it already has.
  // Dropping the returned handle unregisters fn, waiting for it to finish when
  // it is running on another thread.
  class Registration;
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void Finish(End why) const;

  std::shared_ptr<State> state_;
};

class Context::Registration {
 public:
  Registration();
  Registration(Registration&&) noexcept;
  Registration& operator=(Registration&&) noexcept;
  ~Registration();

 private:
  friend class Context;
  struct Holder;
  std::unique_ptr<Holder> holder_;
};

}  // namespace corvane::base
