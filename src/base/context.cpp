/*
 * Implements cancellable contexts that form a tree. Each Context shares a State holding a
 * stop_source, the first end reason and an optional deadline. A child registers a stop_callback on
 * its parent's token, so stopping a parent stops every live descendant with the parent's reason.
 * Deadlines are enforced in two ways: lazily whenever Done() reads the clock, and eagerly by one
 * process-wide timer thread. Finish is the single place that records a reason and requests stop,
 * and the first reason recorded is kept.
 */
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace corvane::base {

struct Context::State {
  std::stop_source source;
  // Held as an int so it can be a lock-free atomic set once by compare-exchange in Finish.
  std::atomic<int> why{static_cast<int>(End::kNone)};
  // Inherited from the parent by WithCancel and only ever replaced by an earlier time in
  // WithDeadline.
  std::optional<TimePoint> deadline;
  // Keeps the child linked to its parent; unlinked when the child goes away.
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
  std::shared_ptr<State> parent;  // keeps the parent's stop state alive
};

// std::stop_callback can be neither moved nor copied, so it lives on the heap behind
// Registration's pointer. Destroying the Registration deregisters fn.
struct Context::Registration::Holder {
  std::stop_callback<std::function<void()>> callback;
  Holder(std::stop_token token, std::function<void()> fn) : callback(std::move(token), std::move(fn)) {}
};

Context::Registration::Registration() = default;
Context::Registration::Registration(Registration&&) noexcept = default;
Context::Registration& Context::Registration::operator=(Registration&&) noexcept = default;
Context::Registration::~Registration() = default;

namespace {

// One process-wide thread ends contexts whose deadline has passed. It is never
// destroyed, so a deadline pending at exit cannot touch freed state.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    // Deliberately leaked, so the detached thread below never outlives its object.
    static auto* timer = new DeadlineTimer();
    return *timer;
  }

  // The thread is started lazily by the first deadline. The notify wakes a waiting Loop so it
  // re-reads the top, because the new entry may be earlier than the one it was sleeping toward.
  void Add(Context::TimePoint when, std::weak_ptr<void> owner, std::function<void()> fire) {
    std::lock_guard lock(mu_);
    queue_.push(Entry{when, std::move(owner), std::move(fire)});
    if (!started_) {
      started_ = true;
      std::thread([this] { Loop(); }).detach();
    }
    cv_.notify_one();
  }

 private:
  struct Entry {
    Context::TimePoint when;
    std::weak_ptr<void> owner;
    std::function<void()> fire;
    // With std::greater this makes queue_ a min-heap, so top() is always the earliest deadline.
    bool operator>(const Entry& other) const { return when > other.when; }
  };

  // After each wait the loop re-checks from the top, because a wake may be spurious or caused by
  // an earlier entry. The lock is released around fire(), so Finish and the stop callbacks it
  // triggers can run, and can even call Add, without deadlocking on mu_. Entries whose context is
  // already gone are dropped by the weak_ptr check.
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto when = queue_.top().when;
      if (Context::Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      Entry entry = queue_.top();
      queue_.pop();
      lock.unlock();
      if (auto alive = entry.owner.lock()) entry.fire();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  bool started_ = false;
};

}  // namespace

Context Context::WithCancel(const Context& parent) {
  auto state = std::make_shared<State>();
  if (parent.state_) {
    state->parent = parent.state_;
    state->deadline = parent.state_->deadline;
    std::weak_ptr<State> weak = state;
    std::weak_ptr<State> weak_parent = parent.state_;
    // When the parent already stopped, this runs at once inside emplace. The child copies the
    // parent's reason, so a parent ending by deadline gives the child kDeadline. It falls back to
    // kCancelled when the parent is gone or no reason is stored.
    state->parent_link.emplace(parent.state_->source.get_token(), std::function<void()>([weak, weak_parent] {
      auto child = weak.lock();
      auto up = weak_parent.lock();
      if (!child) return;
      int why = up ? up->why.load() : static_cast<int>(End::kCancelled);
      if (why == static_cast<int>(End::kNone)) why = static_cast<int>(End::kCancelled);
      Context(child).Finish(static_cast<End>(why));
    }));
  }
  return Context(std::move(state));
}

Context Context::WithDeadline(const Context& parent, TimePoint deadline) {
  Context child = WithCancel(parent);
  // A timer is only added when the new deadline is tighter. For example, with a parent deadline of
  // 5s and a request of 10s, the child keeps 5s and relies on the parent's stop propagating to it.
  if (!child.state_->deadline || deadline < *child.state_->deadline) {
    child.state_->deadline = deadline;
    std::weak_ptr<State> weak = child.state_;
    DeadlineTimer::Get().Add(deadline, weak, [weak] {
      if (auto s = weak.lock()) Context(s).Finish(End::kDeadline);
    });
  }
  return child;
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

void Context::Finish(End why) const {
  if (!state_) return;
  int expected = static_cast<int>(End::kNone);
  // Fails harmlessly when a reason is already set, so a later Cancel after a deadline still
  // reports kDeadline. request_stop comes after the store, so callbacks see the reason.
  state_->why.compare_exchange_strong(expected, static_cast<int>(why));
  state_->source.request_stop();
}

void Context::Cancel() const { Finish(End::kCancelled); }

// Checking the clock here ends a context whose deadline passed before the timer thread got to it.
bool Context::Done() const {
  if (!state_) return false;
  if (state_->source.stop_requested()) return true;
  if (state_->deadline && Clock::now() >= *state_->deadline) {
    Finish(End::kDeadline);
    return true;
  }
  return false;
}

Context::End Context::Why() const {
  // Done() runs first so that a passed deadline is recorded as kDeadline before the reason is
  // read.
  if (!Done()) return End::kNone;
  return static_cast<End>(state_->why.load());
}

std::string_view Context::EndMessage() const {
  switch (Why()) {
    case End::kNone:
      return "";
    case End::kCancelled:
      return "작업이 취소되었습니다";
    case End::kDeadline:
      return "제한 시간을 초과했습니다";
  }
  return "";
}

std::optional<Context::TimePoint> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

std::stop_token Context::Token() const {
  if (!state_) return {};
  return state_->source.get_token();
}

// A null context just sleeps and is never done. Otherwise the wait is capped at the deadline. The
// stop_token overload wakes it early on stop, and the always-false predicate means only a stop or
// the time limit ends the wait. The result comes from Done(), so reaching the deadline reports
// true.
bool Context::WaitUntil(TimePoint until) const {
  if (!state_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_until(lock, state_->source.get_token(), until, [] { return false; });
  return Done();
}

// A null context yields an empty Registration whose fn never runs. stop_callback calls fn
// immediately when stop was already requested.
Context::Registration Context::OnDone(std::function<void()> fn) const {
  Registration r;
  if (!state_) return r;
  Done();  // a passed deadline ends the context now, so fn runs at once
  r.holder_ = std::make_unique<Registration::Holder>(state_->source.get_token(), std::move(fn));
  return r;
}

}  // namespace corvane::base
