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

namespace corvane::app {

// The private set of one job: every value that must never be recorded.
class PrivateSet {
 public:
  static constexpr std::size_t kMaxValues = 2000;
  static constexpr std::size_t kMaxBytes = 1'048'576;

  // Ignores empty and known values; a value that would break a bound is not
  // kept and sets the limit flag for the rest of the job.
  void Add(const std::string& value);
  bool limited() const { return limited_; }
  // The values as the runners receive them: "__kiv_private_0", "__kiv_private_1"...
  std::map<std::string, std::string> Names() const;
  const std::map<std::string, std::string>& by_digest() const { return values_; }

 private:
  std::map<std::string, std::string> values_;  // SHA-256 hex -> value
  std::size_t bytes_ = 0;
  bool limited_ = false;
};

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
  explicit RunState(std::shared_ptr<Job> job) : job(std::move(job)) {}
  std::shared_ptr<Job> job;
  bool scopes_ready = false;
  RunScopes scopes;
  PrivateSet secrets;
  std::map<std::string, std::string> run_values;  // extracted and script-set values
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

// True for names whose values are private wherever they appear: authorization,
// cookie, password, secret and API-key names and every name ending in "token"
// (compared lower-cased with "-" and "_" removed).
bool PrivateName(std::string_view name);

}  // namespace corvane::app
