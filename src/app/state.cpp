// Reading the core's state: the snapshot and the open methods that hand it out.
#include <algorithm>

#include "app/methods.h"
#include "base/version.h"

namespace corvane::app {

Json BlankGitState() {
  return Json::Object({
      {"repository", false},   {"branch", ""},          {"remote", ""},
      {"dirty", false},        {"ahead", 0},            {"behind", 0},
      {"conflicts", Json()},   {"changes", Json()},     {"managedChanges", Json()},
      {"unmanagedChanges", Json()}, {"mergeInProgress", false}, {"ownedMerge", false},
      {"synced", false},
  });
}

namespace {

// The history entry as the snapshot lists it: a summary, never the body.
Json HistorySummary(const Json& result) {
  return Json::Object({
      {"id", result.Get("id")},
      {"requestId", result.Get("requestId")},
      {"status", result.Get("status")},
      {"duration", result.Get("duration")},
      {"startedAt", result.Get("startedAt")},
      {"error", result.Get("error").AsString()},  // the written result leaves an empty error out
      {"tests", result.Get("tests")},
  });
}

base::Result<Json> GetState(Core& core, const base::Context&, const Json&) {
  std::lock_guard lock(core.mu);
  return core.SnapshotLocked();
}

base::Result<Json> StateRevision(Core& core, const base::Context&, const Json&) {
  std::lock_guard lock(core.mu);
  return Json::Object({{"generation", core.generation}});
}

base::Result<Json> GetResponse(Core& core, const base::Context&, const Json& params) {
  const std::string& id = TextParam(params, "id");
  std::lock_guard lock(core.mu);
  auto it = std::find_if(core.history.begin(), core.history.end(),
                         [&](const Json& result) { return result.Get("id").AsString() == id; });
  if (it == core.history.end()) return base::Fail("응답 기록을 찾지 못했습니다");
  // `textOnly`: a viewer that shows text leaves out the base64 copy of the
  // body (a third more bytes), except for images, which it draws from it.
  if (FlagParam(params, "textOnly") && !it->Get("contentType").AsString().starts_with("image/")) {
    return it->With("bodyBase64", "");
  }
  return *it;
}

constexpr Method kStateMethods[] = {
    {"get_state", Lock::kOpen, GetState},
    {"get_workspace", Lock::kOpen, GetState},
    {"state_revision", Lock::kOpen, StateRevision},
    {"get_response", Lock::kOpen, GetResponse},
};

}  // namespace

std::span<const Method> StateMethods() { return kStateMethods; }

Json Core::JobSummaries() const {
  std::vector<Json> out;
  out.reserve(jobs.size());
  for (const auto& [id, job] : jobs) out.push_back(job->Summary());
  return Json::Array(std::move(out));
}

std::string Core::RecoveryErrorLocked() const {
  if (!recovery_error.empty() || !vault) return recovery_error;
  return vault->IndexProblem();
}

Json Core::SnapshotLocked() const {
  std::vector<Json> summaries;
  summaries.reserve(history.size());
  for (const auto& result : history) summaries.push_back(HistorySummary(result));
  return Json::Object({
      {"workspace", doc},
      {"revision", revision},
      {"generation", generation},
      {"dirty", dirty},
      {"directory", directory},
      {"version", base::kProgramVersion},
      {"git", git_state},
      {"jobs", JobSummaries()},
      {"history", Json::Array(std::move(summaries))},
      {"mock", MockStatsLocked(*this)},
      {"secretNames", vault ? vault->NamesJson(doc.Get("id").AsString()) : Json::Array()},
      {"canUndo", !past.empty()},
      {"canRedo", !future.empty()},
      {"recoveryError", RecoveryErrorLocked()},
  });
}

}  // namespace corvane::app
