// The script steps of the execution pipeline: a request's pre-request script
// before it is sent and its test script after its result is back, each run in
// the isolated script worker. What a script changes flows back into the
// request, the run's variable scopes, the private set, the job's log and the
// result's check outcomes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core.h"
#include "app/execution.h"
#include "base/context.h"
#include "httprunner/types.h"

namespace corvane::app {

enum class ScriptPhase { kPreRequest, kTests };
// Whether the job will likely run another script step after this one; if so
// the step starts that step's worker ahead.
enum class MoreSteps { kNone, kLikely };

// One script step. `record` is the request as the pipeline will send it; in
// the pre-request phase the script's request replaces it. `request_locals`
// are the request's own variables (the script may remove some). `response`
// is the result for the test phase (nullptr before sending). On success the
// script's tests are appended to `tests`; on failure the error carries the
// message to record. The job's log gets the script's lines either way.
base::Status RunScriptStep(const base::Context& context, Core& core, ScriptPhase phase, std::string_view code,
                           std::string_view request_name, httprunner::Request& record,
                           std::map<std::string, Json>& request_locals, const httprunner::Result* response,
                           RunState& state, std::vector<httprunner::TestResult>& tests, MoreSteps more_steps);

// The script's request laid over the request record (method, URL, headers
// keeping their secret marks, body).
void ApplyRequestSnapshot(httprunner::Request& record, const Json& script_request);

}  // namespace corvane::app
