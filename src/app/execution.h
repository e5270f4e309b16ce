// The execution pipeline: one request of a job, from the workspace document
// to a recorded result. It builds the run's variable scopes, pulls in private
// values, hands the request to its runner, learns private values from the
// response, carries extracted values to the following requests, and scrubs
// every private value from the result before anything stores or shows it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/core.h"
#include "base/context.h"
#include "httprunner/privacy.h"
#include "scripting/worker.h"

namespace corvane::app {

// The variable scopes of a job, shared by all its requests and iterations.
struct RunScopes {
  std::map<std::string, Json> globals;
  std::map<std::string, Json> collection;
  std::map<std::string, Json> environment;
  std::map<std::string, Json> locals;
};

// What a job's task carries from one request to the next. Owned by that one
// task: no lock guards it.
struct RunState {
  explicit RunState(std::shared_ptr<Job> owner) : job(std::move(owner)) {}
  std::shared_ptr<Job> job;
  bool scopes_ready = false;
  RunScopes scopes;
  httprunner::PrivateSet secrets;
  std::map<std::string, std::string> run_values;  // extracted and script-set values
  // The iteration of the request being executed, from 0. The job runs its
  // requests in the same order in every iteration, so the first request
  // coming round again starts the next one.
  long long iteration = 0;
  long long executed = 0;  // requests begun so far
  std::string first_request_id;
  // The script worker for the job's next script step, started ahead so that
  // its start-up overlaps this step and the request's exchange. Used once,
  // like every worker; an unused one is killed when the job ends.
  scripting::StartedWorker next_worker;
};

inline constexpr std::string_view kPrivacyLimitMessage =
    "한 실행의 개인 비밀값은 합계 1MiB·2000개까지 보관합니다. 실행을 나누어 주세요";

// Executes one request and returns its result in written form, scrubbed.
// When no result could be produced, the result records the failure's
// (scrubbed) message instead. `vault_values` are the private values of the
// workspace and the environment, read for this request. Takes no core lock
// while the request runs.
Json ExecuteRequest(const base::Context& context, Core& core, const Json& document, const Json& request,
                    const std::string& environment_id, const std::map<std::string, std::string>& vault_values,
                    const std::string& folder, RunState& state);

}  // namespace corvane::app
