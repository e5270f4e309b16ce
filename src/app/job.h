// One run of a request or a collection: its record, guarded by the core's
// `mu`, and the signals its task and its waiters share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/json.h"

namespace corvane::app {

using base::Json;

// Fires once; waiters block until it has fired or their context ends.
class Completion {
 public:
  void Fire();
  bool Fired();
  // True when fired; false when the context ended first.
  bool Wait(const base::Context& context);

 private:
  std::mutex mu_;  // a leaf lock: never held while taking another
  std::condition_variable cv_;
  bool fired_ = false;
};

// Messages for a job's WebSocket, put by send_socket and taken by the runner.
// Putting never blocks: a full queue is refused at once.
class OutgoingQueue {
 public:
  static constexpr std::size_t kCapacity = 32;
  bool TryPut(std::string message);
  bool TryTake(std::string& message);
  // Blocks until a message is there (true) or `context` ends (false). The
  // end of the context is noticed within kTakePoll; it never takes our lock
  // from the context's cancel callback.
  bool Take(const base::Context& context, std::string& message);
  void Clear();

  static constexpr auto kTakePoll = std::chrono::milliseconds(20);

 private:
  std::mutex mu_;  // a leaf lock
  std::condition_variable cv_;
  std::deque<std::string> messages_;
};

// The threads of job tasks. Every thread started here is joined: by a later
// Start once its job has ended, and by JoinAll, so none outlives the core.
// Safe from many threads; its lock is a leaf, never held while joining.
class JobThreads {
 public:
  JobThreads() = default;
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;
  ~JobThreads() { JoinAll(); }

  // Runs `task` on a new thread; `done` must fire when the task has ended.
  void Start(std::shared_ptr<Completion> done, std::function<void()> task);
  // Blocks until every thread started so far has ended.
  void JoinAll();
  // Threads started and not yet joined.
  std::size_t Count();

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<Completion> done;
  };
  std::mutex mu_;
  std::vector<Running> threads_;
};

// A bounded list of JSON entries, oldest first, with the JSON size of what it holds.
struct BoundedLog {
  std::deque<Json> entries;
  std::size_t bytes = 0;
  void Add(Json entry, std::size_t max_entries, std::size_t max_bytes);
  Json ToJson() const { return Json::Array(std::vector<Json>(entries.begin(), entries.end())); }
};

// What a job runs: one request, or every request of the workspace.
enum class JobKind { kRequest, kCollection };
// A job starts running and ends in exactly one of the other three states.
enum class JobStatus { kRunning, kDone, kFailed, kCancelled };

// The texts clients see for them ("request", "running", ...).
std::string_view JobKindText(JobKind kind);
std::string_view JobStatusText(JobStatus status);

struct Job {
  std::string id;
  JobKind kind = JobKind::kRequest;
  std::string request_id;
  JobStatus status = JobStatus::kRunning;
  long long completed = 0;
  long long total = 0;
  // Results with an error or a failed check, over the whole run (the kept
  // results are only the latest 100).
  long long failed = 0;
  std::string error;
  BoundedLog results;
  BoundedLog events;
  BoundedLog logs;
  std::shared_ptr<OutgoingQueue> outgoing = std::make_shared<OutgoingQueue>();
  bool socket_active = false;
  long long sequence = 0;
  base::Context context;  // the run's own, not derived from the caller's
  std::shared_ptr<Completion> done = std::make_shared<Completion>();

  // The view of get_job and Wait.
  Json View() const;
  // The entry of the state snapshot's `jobs`.
  Json Summary() const;
};

// Job limits.
inline constexpr std::size_t kMaxRunningJobs = 4;
inline constexpr std::size_t kMaxKeptJobs = 24;
inline constexpr std::size_t kJobResultEntries = 100;
inline constexpr std::size_t kJobResultBytes = 4'194'304;
inline constexpr std::size_t kJobResultBody = 16'000;
inline constexpr std::size_t kJobEventEntries = 300;
inline constexpr std::size_t kJobEventBytes = 1'048'576;
inline constexpr std::size_t kJobEventData = 16'000;
inline constexpr std::size_t kJobLogEntries = 200;
inline constexpr std::size_t kJobLogBytes = 131'072;
inline constexpr std::size_t kSocketMessageBytes = 1'048'576;

}  // namespace corvane::app
