#include "app/job.h"

namespace corvane::app {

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
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return fired_ || context.Done(); });
  return fired_;
}

bool OutgoingQueue::TryPut(std::string message) {
  std::lock_guard lock(mu_);
  if (messages_.size() >= kCapacity) return false;
  messages_.push_back(std::move(message));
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
      {"kind", kind},
      {"status", status},
      {"completed", completed},
      {"total", total},
      {"failed", failed},
      {"results", results.ToJson()},
      {"events", events.ToJson()},
      {"logs", logs.ToJson()},
      {"error", error},
  });
}

Json Job::Summary() const {
  return Json::Object({
      {"id", id},
      {"kind", kind},
      {"requestId", request_id},
      {"status", status},
      {"completed", completed},
      {"total", total},
      {"error", error},
  });
}

}  // namespace corvane::app
