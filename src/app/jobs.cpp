// Runs and jobs: start_request and start_collection create a job whose task
// executes the selected requests in the background; clients poll get_job,
// cancel with cancel_job, feed a live WebSocket with send_socket, or Wait.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/execution.h"
#include "app/methods.h"
#include "app/persist.h"
#include "app/safety.h"
#include "model/model.h"

namespace corvane::app {

namespace {

// Everything a run needs, copied from the core under its lock, so the task never reads the live
// document.
struct Plan {
  Json document;
  std::string folder;
  std::vector<Json> requests;  // sorted by order
  std::string environment_id;
  long long iterations = 1;
  bool stop_on_failure = false;
};

// A result fails when it has an error text or a test whose passed field is boolean false; a test
// without a boolean passed does not count.
bool Failed(const Json& result) {
  if (!result.Get("error").AsString().empty()) return true;
  for (const auto& test : result.Get("tests").Items()) {
    if (test.Get("passed").IsBool() && !test.Get("passed").AsBool()) return true;
  }
  return false;
}

// The history file is rewritten (and flushed) at most this often while a job
// runs, and always when it ends: flushing after each of a thousand fast
// requests would cost more than the requests. A crash loses at most this
// much of the run history; the document's recovery file is not affected.
constexpr auto kHistoryPersistInterval = std::chrono::seconds(1);

// Ends the run: final status, buffers of the live socket dropped, history
// written, waiters woken.
void Finish(Core& core, Job& job, JobStatus status, std::string error = {}) {
  {
    std::lock_guard lock(core.mu);
    job.status = status;
    if (!error.empty()) job.error = std::move(error);
    // Dropping the queue makes SendSocket refuse any further message for this job.
    job.outgoing.reset();
    job.socket_active = false;
    core.generation++;
  }
  // Fire comes last, so a waiter it wakes sees the final status and the history already written.
  Persist(core);
  job.done->Fire();
}

void Record(Core& core, Job& job, const Json& result, std::chrono::steady_clock::time_point& last_persist) {
  {
    std::lock_guard lock(core.mu);
    job.completed++;
    if (Failed(result)) job.failed++;
    job.results.Add(PreviewResult(kJobResultBody, result), kJobResultEntries, kJobResultBytes);
    // The newest result goes first; TrimHistory then applies the history limits.
    core.history.insert(core.history.begin(), result);
    core.history = TrimHistory(core.history);
    core.generation++;
  }
  auto now = std::chrono::steady_clock::now();
  // Example: with results recorded 0.3 s, 0.7 s and 1.1 s after the last write, only the third
  // triggers Persist.
  if (now - last_persist >= kHistoryPersistInterval) {
    Persist(core);
    last_persist = now;
  }
}

void RunTask(std::shared_ptr<Core> core, std::shared_ptr<Job> job, Plan plan) {
  RunState state(job);
  auto last_persist = std::chrono::steady_clock::now();
  const std::string& workspace_id = plan.document.Get("id").AsString();
  for (long long iteration = 0; iteration < plan.iterations; ++iteration) {
    for (const Json& request : plan.requests) {
      // Checked before each request, so after a cancel at most the request in flight still
      // completes.
      if (job->context.Done()) return Finish(*core, *job, JobStatus::kCancelled);
      // The vault is read with the job's context before every request, so a cancel can interrupt
      // the read.
      auto values = core->vault->Values(job->context, workspace_id, plan.environment_id);
      // A cancel that lands during the vault read is a cancel, not a vault failure.
      if (!values) {
        return job->context.Done() ? Finish(*core, *job, JobStatus::kCancelled)
                                   : Finish(*core, *job, JobStatus::kFailed, values.error().message);
      }
      Json result = ExecuteRequest(job->context, *core, plan.document, request, plan.environment_id, *values, plan.folder,
                                   state);
      Record(*core, *job, result, last_persist);
      // With stopOnFailure, the first failing result ends the run as failed, even in an early
      // iteration.
      if (plan.stop_on_failure && Failed(result)) return Finish(*core, *job, JobStatus::kFailed, "검사 실패로 실행을 멈췄습니다");
    }
  }
  // A cancel that arrives during the last request still ends the run as cancelled.
  Finish(*core, *job, job->context.Done() ? JobStatus::kCancelled : JobStatus::kDone);
}

base::Result<long long> Iterations(const Json& params) {
  const Json& value = params.Get("iterations");
  // A missing or non-numeric value counts as 0, which means one pass. Values such as 2.5, -1 or
  // 100001 are rejected.
  double n = value.IsNumber() ? value.AsNumber() : 0;
  if (n < 0 || n > 100'000 || n != std::floor(n)) return base::Fail("반복 횟수는 1~100000의 정수여야 합니다");
  return n == 0 ? 1 : static_cast<long long>(n);
}

base::Result<Json> Start(Core& core, const Json& params, JobKind kind) {
  Plan plan;
  std::size_t running = 0;
  {
    std::lock_guard lock(core.mu);
    if (core.closed) return base::Fail(std::string(kClosingMessage));
    plan.document = core.doc;
    plan.folder = core.directory;
    // Start runs only with core.actions held by its two callers, so two starts cannot both pass
    // this count.
    for (const auto& [id, job] : core.jobs) running += job->status == JobStatus::kRunning;
  }
  if (running >= kMaxRunningJobs) return base::Fail("동시 실행은 최대 4개입니다");
  // A single-request job keeps only the request whose id equals a string requestId; any other
  // requestId matches nothing and ends in the empty-plan error. A collection keeps every request.
  const Json* wanted = kind == JobKind::kRequest ? &params.Get("requestId") : nullptr;
  for (const auto& request : plan.document.Get("requests").Items()) {
    if (!wanted || (wanted->IsString() && request.Get("id").AsString() == wanted->AsString())) {
      plan.requests.push_back(request);
    }
  }
  // The sort is stable, so requests with equal order keep their document order.
  std::stable_sort(plan.requests.begin(), plan.requests.end(), [](const Json& a, const Json& b) {
    return a.Get("order").AsNumber() < b.Get("order").AsNumber();
  });
  if (plan.requests.empty()) return base::Fail("실행할 요청이 없습니다");
  TRY_ASSIGN(plan.iterations, Iterations(params));
  plan.environment_id = TextParam(params, "environmentId");
  plan.stop_on_failure = FlagParam(params, "stopOnFailure");

  auto job = std::make_shared<Job>();
  job->id = model::ID();
  job->kind = kind;
  // For a collection, this is the first request in run order.
  job->request_id = plan.requests.front().Get("id").AsString();
  // Example: 3 requests over 5 iterations give a total of 15.
  job->total = static_cast<long long>(plan.requests.size()) * plan.iterations;
  // The run's context is derived from Background, not from the caller's, so the end of the
  // starting call does not cancel the run.
  job->context = base::Context::WithCancel(base::Context::Background());
  {
    std::lock_guard lock(core.mu);
    // The generation at creation orders jobs by age for eviction.
    job->sequence = core.generation;
    core.jobs[job->id] = job;
    // Past 24 kept jobs, the oldest one that is not running is dropped. If every job is running,
    // none is dropped.
    if (core.jobs.size() > kMaxKeptJobs) {
      auto oldest = core.jobs.end();
      for (auto it = core.jobs.begin(); it != core.jobs.end(); ++it) {
        if (it->second->status == JobStatus::kRunning) continue;
        if (oldest == core.jobs.end() || it->second->sequence < oldest->second->sequence) oldest = it;
      }
      if (oldest != core.jobs.end()) core.jobs.erase(oldest);
    }
    core.generation++;
  }
  // The task shares ownership of the core and the job, so both stay alive until it finishes even
  // if the job is evicted from core.jobs.
  core.tasks.Start(job->done, [core = core.shared_from_this(), job, plan = std::move(plan)]() mutable {
    RunTask(std::move(core), std::move(job), std::move(plan));
  });
  return Json::Object({{"id", job->id}, {"status", JobStatusText(JobStatus::kRunning)}});
}

base::Result<Json> StartRequest(Core& core, const base::Context& context, const Json& params) {
  std::lock_guard actions(core.actions);
  // Checked after the actions lock is obtained, because waiting for that lock can outlast the
  // caller's context.
  if (context.Done()) return base::Fail(std::string(context.EndMessage()));
  return Start(core, params, JobKind::kRequest);
}

base::Result<Json> StartCollection(Core& core, const base::Context& context, const Json& params) {
  std::lock_guard actions(core.actions);
  if (context.Done()) return base::Fail(std::string(context.EndMessage()));
  return Start(core, params, JobKind::kCollection);
}

base::Result<Json> GetJob(Core& core, const base::Context&, const Json& params) {
  std::lock_guard lock(core.mu);
  auto it = core.jobs.find(TextParam(params, "id"));
  if (it == core.jobs.end()) return base::Fail("실행 기록이 없습니다");
  return it->second->View();
}

base::Result<Json> CancelJob(Core& core, const base::Context&, const Json& params) {
  std::lock_guard lock(core.mu);
  auto it = core.jobs.find(TextParam(params, "id"));
  // An unknown id answers cancelled false instead of an error; any known id answers true, whatever
  // its status.
  if (it == core.jobs.end()) return Json::Object({{"cancelled", false}});
  it->second->context.Cancel();
  return Json::Object({{"cancelled", true}});
}

base::Result<Json> SendSocket(Core& core, const base::Context&, const Json& params) {
  const std::string& message = TextParam(params, "message");
  std::lock_guard lock(core.mu);
  auto it = core.jobs.find(TextParam(params, "id"));
  // Only a running job with an active socket and a live queue accepts messages; Finish clears both
  // the flag and the queue.
  if (it == core.jobs.end() || !it->second->outgoing || it->second->status != JobStatus::kRunning || !it->second->socket_active) {
    return base::Fail("실행 중인 소켓이 없습니다");
  }
  if (message.size() > kSocketMessageBytes) return base::Fail("메시지는 최대 1MiB입니다");
  // The queue refuses at once when full, so this call never blocks while holding core.mu.
  if (!it->second->outgoing->TryPut(message)) return base::Fail("전송 대기열이 가득 찼습니다");
  return Json::Object({{"sent", true}});
}

// The start methods take the actions lock themselves, after the closing
// check, so that a start waits for a running save or edit to finish.
constexpr Method kJobMethods[] = {
    {"start_request", Lock::kOpen, StartRequest},
    {"start_collection", Lock::kOpen, StartCollection},
    {"get_job", Lock::kOpen, GetJob},
    {"cancel_job", Lock::kOpen, CancelJob},
    {"send_socket", Lock::kOpen, SendSocket},
};

}  // namespace

std::span<const Method> JobMethods() { return kJobMethods; }

}  // namespace corvane::app
