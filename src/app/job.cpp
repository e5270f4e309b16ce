/*
 * Supports the job records: client texts for job kinds and statuses, a one-shot completion signal,
 * a bounded queue of outgoing socket messages, a registry of task threads, and a log capped by
 * entry count and byte size. The signal and the queue each guard their own state with a private
 * mutex and condition variable, and neither holds that lock while taking another. The thread
 * registry depends on every task firing its Completion when it ends. Start uses that flag to find
 * the threads it can join without waiting; JoinAll joins the rest.
 */
#include "app/job.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace corvane::app {

namespace {

constexpr std::pair<JobKind, std::string_view> kKindTexts[] = {
    {JobKind::kRequest, "request"},
    {JobKind::kCollection, "collection"},
};

constexpr std::pair<JobStatus, std::string_view> kStatusTexts[] = {
    {JobStatus::kRunning, "running"},
    {JobStatus::kDone, "done"},
    {JobStatus::kFailed, "failed"},
    {JobStatus::kCancelled, "cancelled"},
};

// Scans the small table; a value missing from it yields an empty view instead of an error.
template <typename Enum, std::size_t N>
std::string_view TextOf(const std::pair<Enum, std::string_view> (&table)[N], Enum value) {
  for (const auto& [key, text] : table) {
    if (key == value) return text;
  }
  return {};
}

}  // namespace

std::string_view JobKindText(JobKind kind) { return TextOf(kKindTexts, kind); }
std::string_view JobStatusText(JobStatus status) { return TextOf(kStatusTexts, status); }

// The flag is set under the lock, so a waiter checking its predicate under the same lock cannot
// miss it. Notifying after unlocking spares the woken waiters from blocking on the mutex again.
void Completion::Fire() {
  {
    std::lock_guard lock(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool Completion::Fired() {
  std::lock_guard lock(mu_);
  return fired_;
}

bool Completion::Wait(const base::Context& context) {
  // The context's callback only wakes this waiter; it takes no other lock.
  auto wake = context.OnDone([this] {
    // The lock is taken before notifying, so a waiter that has just evaluated its predicate but
    // has not yet blocked cannot miss this wake-up.
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return fired_ || context.Done(); });
  // fired_ decides the result, so a Fire that races with the end of the context still reports
  // true.
  return fired_;
}

bool OutgoingQueue::TryPut(std::string message) {
  {
    std::lock_guard lock(mu_);
    // With 32 messages queued, the 33rd is refused and the caller gets false.
    if (messages_.size() >= kCapacity) return false;
    messages_.push_back(std::move(message));
  }
  cv_.notify_all();
  return true;
}

bool OutgoingQueue::Take(const base::Context& context, std::string& message) {
  std::unique_lock lock(mu_);
  while (messages_.empty()) {
    if (context.Done()) return false;
    // A timed wait, because nothing notifies cv_ when the context ends; the loop re-checks the
    // context after every timeout and every spurious wake-up.
    cv_.wait_for(lock, kTakePoll);
  }
  message = std::move(messages_.front());
  messages_.pop_front();
  return true;
}

bool OutgoingQueue::TryTake(std::string& message) {
  std::lock_guard lock(mu_);
  if (messages_.empty()) return false;
  message = std::move(messages_.front());
  messages_.pop_front();
  return true;
}

void OutgoingQueue::Clear() {
  std::lock_guard lock(mu_);
  messages_.clear();
}

void JobThreads::Start(std::shared_ptr<Completion> done, std::function<void()> task) {
  std::vector<Running> ended;
  {
    std::lock_guard lock(mu_);
    // Moves the threads whose completion has fired to the tail; they leave the registry here and
    // are joined once the lock is released.
    auto still = std::partition(threads_.begin(), threads_.end(), [](Running& r) { return !r.done->Fired(); });
    std::move(still, threads_.end(), std::back_inserter(ended));
    threads_.erase(still, threads_.end());
    threads_.push_back({std::thread(std::move(task)), std::move(done)});
  }
  // Their tasks have fired their completion, so these joins return at once.
  for (auto& r : ended) r.thread.join();
}

void JobThreads::JoinAll() {
  std::vector<Running> all;
  {
    std::lock_guard lock(mu_);
    // Swapping empties the registry under the lock so the joins run without holding it; threads
    // started meanwhile land in the fresh vector.
    all.swap(threads_);
  }
  for (auto& r : all) {
    // The last owner of the core can be a job's own thread only if the core
    // was never closed; a thread cannot join itself.
    if (r.thread.get_id() == std::this_thread::get_id()) {
      r.thread.detach();
    } else {
      r.thread.join();
    }
  }
}

std::size_t JobThreads::Count() {
  std::lock_guard lock(mu_);
  return threads_.size();
}

// Adds the entry first, then drops the oldest entries until both limits hold. Example: with
// max_entries 100, adding a 101st entry drops the first one. An entry larger than max_bytes on its
// own is dropped too, which leaves the log empty.
void BoundedLog::Add(Json entry, std::size_t max_entries, std::size_t max_bytes) {
  bytes += entry.JsonSize();
  entries.push_back(std::move(entry));
  while (!entries.empty() && (entries.size() > max_entries || bytes > max_bytes)) {
    bytes -= entries.front().JsonSize();
    entries.pop_front();
  }
}

Json Job::View() const {
  return Json::Object({
      {"id", id},
      {"kind", JobKindText(kind)},
      {"status", JobStatusText(status)},
      {"completed", completed},
      {"total", total},
      {"failed", failed},
      {"results", results.ToJson()},
      {"events", events.ToJson()},
      {"logs", logs.ToJson()},
      {"error", error},
  });
}

// Unlike View, leaves out the buffered results, events and logs and adds requestId, so every
// snapshot entry stays small.
Json Job::Summary() const {
  return Json::Object({
      {"id", id},
      {"kind", JobKindText(kind)},
      {"requestId", request_id},
      {"status", JobStatusText(status)},
      {"completed", completed},
      {"total", total},
      {"error", error},
  });
}

}  // namespace corvane::app
