/*
 * Runs one request of a job and returns its result as JSON. On the first call for a RunState it
 * builds the variable scopes from the workspace document and the vault. It then runs an optional
 * pre-request script in an isolated worker and applies the script's changes to the request and
 * scopes. Next it hands the merged scopes to the HTTP runner or the streaming runner, learns
 * private values from the response and from extracted values, and runs an optional test script.
 * ExecuteRequest finally scrubs every value in state.secrets from the result, whether the pipeline
 * succeeded or failed. The requests of a job must go through ExecuteRequest in order with the same
 * RunState, which carries scopes, run values, the private set, the iteration count and the
 * pre-started worker between calls.
 */
#include "app/execution.h"

#include "app/script_step.h"
#include "app/streaming.h"
#include "scripting/worker.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cctype>
#include <set>

#include "base/crypto.h"
#include "base/json_reader.h"
#include "httprunner/httprunner.h"
#include "httprunner/privacy.h"
#include "model/model.h"

namespace corvane::app {

// ---- script steps ----------------------------------------------------------

namespace {

// Declared here because Remember and ApplyLocals use it, while its definition sits in the second
// unnamed-namespace block further down.
std::string ValueText(const Json& value);  // below, with the pipeline

constexpr std::string_view kNoExecutable = "스크립트 전용 실행파일을 찾지 못했습니다";
constexpr std::string_view kNextRequest =
    "CompatibilityError: setNextRequest는 지원하지 않습니다. 요청 순서·추출 변수로 시나리오를 구성하세요";

// Each byte goes through unsigned char because passing a negative char to tolower is undefined;
// Upper does the same with toupper.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}


// The members come out in the map's key order, so the object's keys are sorted.
Json ObjectOf(const std::map<std::string, Json>& values) {
  std::vector<Json::Member> members(values.begin(), values.end());
  return Json::Object(std::move(members));
}

// If the object repeats a key, the last member with that key is the one kept.
std::map<std::string, Json> MapOf(const Json& object) {
  std::map<std::string, Json> out;
  for (const auto& [key, value] : object.Members()) out[key] = value;
  return out;
}

// A pair's secret flag is not written out; ApplyRequestSnapshot restores it for headers by
// matching keys.
Json PairsJson(const std::vector<httprunner::Pair>& pairs) {
  std::vector<Json> items;
  for (const auto& pair : pairs) {
    items.push_back(Json::Object({{"key", pair.key}, {"value", pair.value}, {"enabled", pair.Enabled()}}));
  }
  return Json::Array(std::move(items));
}

Json HeadersJson(const std::vector<httprunner::Header>& headers) {
  std::vector<Json> items;
  for (const auto& header : headers) items.push_back(Json::Object({{"key", header.key}, {"value", header.value}}));
  return Json::Array(std::move(items));
}

// The body text is sent under both "text" and "raw", so a script may read or write either name;
// ApplyRequestSnapshot reads "raw" last, so a changed "raw" takes priority.
Json RequestJson(const httprunner::Request& record) {
  const auto& body = record.body;
  return Json::Object({
      {"method", record.method},
      {"url", record.url},
      {"headers", PairsJson(record.headers)},
      {"body", Json::Object({{"mode", body.mode},
                             {"text", body.text},
                             {"fields", PairsJson(body.fields)},
                             {"query", body.query},
                             {"variables", body.variables},
                             {"raw", body.text}})},
  });
}

// Enabled unless `disabled` is true or `enabled` is false.
bool EnabledOf(const Json& item) {
  // An `enabled` that is present but not a boolean, such as the string "no", leaves the item
  // enabled.
  if (item.Get("disabled").AsBool()) return false;
  const Json& enabled = item.Get("enabled");
  return !enabled.IsBool() || enabled.AsBool();
}

// Items keep their order and duplicate keys are kept. A pair is marked secret when its lower-cased
// key is in `secret_keys`, so "Authorization" matches a set entry of "authorization".
std::vector<httprunner::Pair> PairsOf(const Json& list, const std::set<std::string>& secret_keys) {
  std::vector<httprunner::Pair> out;
  for (const Json& item : list.Items()) {
    httprunner::Pair pair{item.Get("key").AsString(), item.Get("value").AsString(), EnabledOf(item), false};
    pair.secret = secret_keys.contains(Lower(pair.key));
    out.push_back(std::move(pair));
  }
  return out;
}

// Only names that PrivateName accepts under the run rule are collected, and values are collected
// as ValueText, so a number 5 is added as "5".
void Remember(httprunner::PrivateSet& secrets, const std::map<std::string, Json>& values) {
  for (const auto& [name, value] : values) {
    if (httprunner::PrivateName(name, httprunner::NameRule::kRun)) secrets.Add(ValueText(value));
  }
}

// Takes core.mu because the job's log is read outside this task, then bumps core.generation once
// for the whole batch. Each entry is bounded by kJobLogEntries and kJobLogBytes.
void AppendLogs(Core& core, RunState& state, const std::vector<scripting::Log>& logs) {
  if (logs.empty() || !state.job) return;
  std::lock_guard lock(core.mu);
  for (const auto& line : logs) {
    state.job->logs.Add(Json::Object({{"level", line.level}, {"message", line.message}}), kJobLogEntries,
                        kJobLogBytes);
  }
  core.generation++;
}

// Removes what the script removed and sets what it added or changed.
void ApplyLocals(const std::map<std::string, Json>& before, const Json& after,
                 std::map<std::string, Json>& request_locals, RunState& state) {
  // `before` was merged from the request locals, run values and scope locals, so a name the script
  // deleted is erased from all three.
  for (const auto& [name, value] : before) {
    if (after.Has(name)) continue;
    request_locals.erase(name);
    state.run_values.erase(name);
    state.scopes.locals.erase(name);
  }
  // Values the script left unchanged are skipped, so a request-local it only read stays
  // request-local. New or changed values go to run_values as text and to scopes.locals as JSON, so
  // later requests see them.
  for (const auto& [name, value] : after.Members()) {
    auto old = before.find(name);
    if (old != before.end() && old->second == value) continue;
    state.run_values[name] = ValueText(value);
    state.scopes.locals[name] = value;
  }
}

}  // namespace

// Secret flags are collected by case-insensitive header name before the headers are replaced. A
// script that keeps or re-adds "X-Token" therefore keeps it secret.
void ApplyRequestSnapshot(httprunner::Request& record, const Json& script_request) {
  std::set<std::string> secret_keys;
  for (const auto& header : record.headers) {
    if (header.secret) secret_keys.insert(Lower(header.key));
  }
  record.method = Upper(script_request.Get("method").AsString());
  record.url = script_request.Get("url").AsString();
  record.headers = PairsOf(script_request.Get("headers"), secret_keys);
  const Json& body = script_request.Get("body");
  auto& out = record.body;
  // A body field is overwritten only when the script's body holds a string under that name; a
  // missing or non-string value keeps the record's current value.
  for (auto [key, field] : {std::pair{"mode", &out.mode}, std::pair{"text", &out.text},
                            std::pair{"query", &out.query}, std::pair{"variables", &out.variables}}) {
    if (const Json* value = body.Find(key); value && value->IsString()) *field = value->AsString();
  }
  // Form fields from the script carry no secret flags, because an empty key set is passed.
  if (const Json* fields = body.Find("fields"); fields && fields->IsArray()) out.fields = PairsOf(*fields, {});
  if (const Json* raw = body.Find("raw"); raw && raw->IsString()) out.text = raw->AsString();
  // For example, mode "none" with text "abc" becomes "text", and so does mode "raw" with any text.
  if (out.mode == "raw" || (out.mode == "none" && !out.text.empty())) out.mode = "text";
  // For urlencoded bodies a "urlencoded" array replaces whatever "fields" supplied just above.
  if (out.mode == "urlencoded") {
    if (const Json* form = body.Find("urlencoded"); form && form->IsArray()) out.fields = PairsOf(*form, {});
  }
}

base::Status RunScriptStep(const base::Context& context, Core& core, ScriptPhase phase, std::string_view code,
                           std::string_view request_name, httprunner::Request& record,
                           std::map<std::string, Json>& request_locals, const httprunner::Result* response,
                           RunState& state, std::vector<httprunner::TestResult>& tests, MoreSteps more_steps) {
  // Checked before any worker starts, so a run already past the private-value limit spends nothing
  // on scripts.
  if (state.secrets.limited()) return base::Fail(std::string(kPrivacyLimitMessage));
  const std::string& executable = core.options.script_executable;
  if (executable.empty()) return base::Fail(std::string(kNoExecutable));
  // This step's worker was started ahead when the job had a step before; the
  // next step's starts now, so its start-up overlaps this step and the
  // request's exchange.
  scripting::StartedWorker worker = state.next_worker.For(executable) ? std::move(state.next_worker)
                                                                       : scripting::StartedWorker::Start(executable);
  // The assignment replaces any pre-started worker not taken above. When no further step is likely
  // it leaves an empty worker, so none is started in vain.
  state.next_worker = more_steps == MoreSteps::kLikely ? scripting::StartedWorker::Start(executable)
                                                       : scripting::StartedWorker();
  // Precedence rises from request locals, to run values (as strings), to scope locals. If x is 1,
  // "2" and 3 in those three, the script sees 3.
  std::map<std::string, Json> variables = request_locals;
  for (const auto& [name, value] : state.run_values) variables[name] = Json(value);
  for (const auto& [name, value] : state.scopes.locals) variables[name] = value;

  scripting::Context input;
  input.phase = phase == ScriptPhase::kPreRequest ? "pre" : "post";
  input.request = RequestJson(record);
  // Only the test step has a response. The script gets the unscrubbed body and headers, which is
  // why every value it might learn must already be in the private set.
  if (response) {
    input.response = Json::Object({{"code", response->status},
                                   {"status", response->status_text},
                                   {"responseTime", response->duration},
                                   {"body", response->private_body},
                                   {"headers", HeadersJson(response->private_headers)}});
  }
  input.environment = ObjectOf(state.scopes.environment);
  input.collection_variables = ObjectOf(state.scopes.collection);
  input.globals = ObjectOf(state.scopes.globals);
  input.variables = ObjectOf(variables);
  input.info = Json::Object({{"requestName", request_name}, {"iteration", state.iteration}});
  // Taken now, not when the request started: values learned from the
  // response must be private to the test script too.
  input.secrets = state.secrets.Names();

  scripting::Result result = scripting::RunIsolated(context, code, input, std::move(worker));
  AppendLogs(core, state, result.logs);
  // Checks recorded before a failure still count as outcomes of the result.
  for (const auto& test : result.tests) {
    // A skipped check counts as passed. When a check has an error, the error text is recorded as
    // its actual value.
    httprunner::TestResult outcome{test.name, test.passed || test.skipped, test.expected.value_or(Json()),
                                   test.error.empty() ? test.actual.value_or(Json()) : Json(test.error)};
    tests.push_back(std::move(outcome));
  }
  // Returning here comes after logs and checks were recorded but before any scope change is
  // applied, so a failing script leaves the scopes as they were.
  if (!result.error.empty()) return base::Fail(result.error);
  if (result.next_request_set) return base::Fail(std::string(kNextRequest));

  // The script's full view replaces each scope, so names it unset disappear from these scopes as
  // well.
  state.scopes.globals = MapOf(result.changes.globals);
  state.scopes.collection = MapOf(result.changes.collection_variables);
  state.scopes.environment = MapOf(result.changes.environment);
  ApplyLocals(variables, result.changes.variables, request_locals, state);
  Remember(state.secrets, state.scopes.globals);
  Remember(state.secrets, state.scopes.collection);
  Remember(state.secrets, state.scopes.environment);
  Remember(state.secrets, MapOf(result.changes.variables));
  // Only a pre-request script can change the request; request changes made in a test script are
  // ignored.
  if (phase == ScriptPhase::kPreRequest) ApplyRequestSnapshot(record, result.changes.request);
  // Checked again because Remember may have pushed the private set past its limit.
  if (state.secrets.limited()) return base::Fail(std::string(kPrivacyLimitMessage));
  return base::Ok();
}


// ---- the pipeline ----------------------------------------------------------

namespace {

using httprunner::Pair;

constexpr std::string_view kLimitBody = "[개인 비밀값 보관 제한으로 응답 본문을 기록하지 않았습니다]";
// What a request cut short by the job's cancel records, whichever wait it was in.
constexpr std::string_view kCancelledMessage = "요청을 취소했습니다.";

// A variable's value as text: texts as they are, anything else as compact JSON.
std::string ValueText(const Json& value) {
  return value.IsString() ? value.AsString() : base::WriteJson(value);
}

// Enabled pairs set their key; an enabled pair marked secret removes it (its
// value comes from the vault instead).
void MapPairs(const Json& pairs, std::map<std::string, Json>& into) {
  for (const auto& pair : pairs.Items()) {
    const Json& enabled = pair.Get("enabled");
    if (enabled.IsBool() && !enabled.AsBool()) continue;
    const std::string& key = pair.Get("key").AsString();
    if (pair.Get("secret").AsBool()) {
      into.erase(key);
    } else {
      into[key] = Json(pair.Get("value").AsString());
    }
  }
}

// Map order makes the pairs sorted by key; enabled is left unset.
std::vector<Pair> SortedPairs(const std::map<std::string, Json>& values) {
  std::vector<Pair> out;
  out.reserve(values.size());
  for (const auto& [key, value] : values) out.push_back(Pair{key, ValueText(value), std::nullopt, false});
  return out;
}

// Layers the scopes in this order: document globals, then the chosen environment, then workspace
// vault values overriding globals. Environment-scoped vault names then fill the environment from
// `vault_values`, and any remaining vault value becomes a global only if neither scope has it.
// Every vault value joins the private set.
base::Status NewScopes(const base::Context& context, Core& core, const Json& document,
                       const std::string& environment_id, const std::map<std::string, std::string>& vault_values,
                       RunState& state) {
  RunScopes scopes;
  MapPairs(document.Get("globals"), scopes.globals);
  if (!environment_id.empty()) {
    const Json* environment = nullptr;
    // With duplicate ids, the last matching environment is used.
    for (const auto& e : document.Get("environments").Items()) {
      if (e.Get("id").AsString() == environment_id) environment = &e;
    }
    if (!environment) return base::Fail("선택한 환경이 없습니다");
    MapPairs(environment->Get("values"), scopes.environment);
  }
  const std::string& workspace_id = document.Get("id").AsString();
  auto workspace_values = core.vault->Values(context, workspace_id, "");
  if (!workspace_values) {
    // A read cut short by the cancel is the cancel, not a vault failure.
    if (context.Done()) return base::Fail(std::string(kCancelledMessage));
    return base::Fail(std::move(workspace_values.error()));
  }
  for (const auto& [name, value] : *workspace_values) {
    scopes.globals[name] = Json(value);
    state.secrets.Add(value);
  }
  if (!environment_id.empty()) {
    // Only vault entries scoped to this environment and present in `vault_values` are placed in
    // the environment scope.
    for (const auto& entry : core.vault->Names(workspace_id)) {
      if (entry.scope != environment_id) continue;
      if (auto it = vault_values.find(entry.key); it != vault_values.end()) scopes.environment[entry.key] = Json(it->second);
    }
  }
  for (const auto& [name, value] : vault_values) {
    state.secrets.Add(value);
    if (!scopes.globals.contains(name) && !scopes.environment.contains(name)) scopes.globals[name] = Json(value);
  }
  // scopes_ready is set before the limit check, so a limited run still builds its scopes only
  // once.
  state.scopes = std::move(scopes);
  state.scopes_ready = true;
  if (state.secrets.limited()) return base::Fail(std::string(kPrivacyLimitMessage));
  return base::Ok();
}

// Formats the current local time with strftime and then rewrites the zone offset: "+0900" becomes
// "+09:00" and "+0000" becomes "Z".
std::string LocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string text(buf);
  // RFC 3339 writes the offset with a colon (+09:00), or Z for UTC.
  if (text.ends_with("+0000")) return text.substr(0, text.size() - 5) + "Z";
  return text.insert(text.size() - 2, ":");
}

base::Result<httprunner::Result> Pipeline(const base::Context& context, Core& core, const Json& document,
                                           const Json& request, const std::string& environment_id,
                                           const std::map<std::string, std::string>& vault_values,
                                           const std::string& folder, RunState& state) {
  httprunner::ExecuteInput input;
  input.request = httprunner::RequestFromJson(request);
  input.workspace = httprunner::WorkspaceFromJson(document);
  const std::string& request_id = request.Get("id").AsString();
  // With requests a, b run twice, the iterations are a 0, b 0, a 1, b 1, because a's id comes
  // round again.
  if (state.executed == 0) {
    state.first_request_id = request_id;
  } else if (request_id == state.first_request_id) {
    state.iteration++;
  }
  state.executed++;
  if (!state.scopes_ready) TRY(NewScopes(context, core, document, environment_id, vault_values, state));
  // Added on every request because `vault_values` is read anew for each one, even after the scopes
  // are built.
  for (const auto& [name, value] : vault_values) state.secrets.Add(value);
  if (state.secrets.limited()) return base::Fail(std::string(kPrivacyLimitMessage));

  // The request's own variables only: run values reach the runner in their
  // own scope, with their own bound.
  std::map<std::string, Json> locals;
  MapPairs(request.Get("variables"), locals);
  bool scripts = document.Get("scriptsEnabled").AsBool();
  const Json& code = request.Get("scripts");
  const std::string& request_name = request.Get("name").AsString();
  std::vector<httprunner::TestResult> pre_request_tests;
  std::string protocol = request.Get("protocol").AsString();
  std::transform(protocol.begin(), protocol.end(), protocol.begin(), [](unsigned char c) { return std::tolower(c); });
  // The protocol is lower-cased first, so "GraphQL" and an empty protocol both go to the HTTP
  // runner; anything else streams.
  bool http = protocol.empty() || protocol == "http" || protocol == "graphql";
  // Whether a later script step is likely: this request's test script, or a
  // request of the job still to come.
  bool later_request = state.job && state.executed < state.job->total;
  bool test_step = scripts && http && !code.Get("tests").AsString().empty();
  if (scripts && !code.Get("preRequest").AsString().empty()) {
    TRY(RunScriptStep(context, core, ScriptPhase::kPreRequest, code.Get("preRequest").AsString(), request_name,
                      input.request, locals, nullptr, state, pre_request_tests,
                      test_step || later_request ? MoreSteps::kLikely : MoreSteps::kNone));
  }
  // Set after the pre-request script so that locals it added or removed are what the runner sees.
  input.request.variables = SortedPairs(locals);

  // Collection values override globals of the same name before both reach the runner as one
  // globals list.
  std::map<std::string, Json> globals = state.scopes.globals;
  for (const auto& [name, value] : state.scopes.collection) globals[name] = value;
  input.workspace.globals = SortedPairs(globals);
  // The document's environments are dropped; the runner gets only the selected one, built from the
  // run's current environment scope.
  input.workspace.environments.clear();
  if (!environment_id.empty()) input.workspace.environments.push_back({environment_id, SortedPairs(state.scopes.environment)});
  input.environment_id = environment_id;
  input.secrets = state.secrets.Names();
  input.run_values = state.run_values;

  TRY_ASSIGN(httprunner::Result result, http ? httprunner::Execute(context, input)
                                             : ExecuteStreaming(context, core, state.job, request, input, folder));

  // Done before extracted values are handled, so the private set already holds what the runner
  // learned when the test script's secrets are taken.
  httprunner::LearnFromResponse(result, state.secrets);
  for (const auto& [name, value] : result.extracted) {
    state.run_values[name] = value;
    state.scopes.locals[name] = Json(value);
    auto preview = result.extracted_preview.find(name);
    // An extracted value is added to the private set unless its preview is exactly that value.
    if (preview == result.extracted_preview.end() || preview->second != value) state.secrets.Add(value);
  }
  // Pre-request checks are appended after the runner's own checks.
  result.tests.insert(result.tests.end(), pre_request_tests.begin(), pre_request_tests.end());
  if (scripts && !code.Get("tests").AsString().empty()) {
    // A non-HTTP request with a test script still returns its result; only its error field tells
    // that the script did not run.
    if (!http) {
      result.error = "스크립트 응답 검사는 HTTP·GraphQL에서 지원합니다";
    } else if (auto step = RunScriptStep(context, core, ScriptPhase::kTests, code.Get("tests").AsString(),
                                         request_name, input.request, locals, &result, state, result.tests,
                                         later_request ? MoreSteps::kLikely : MoreSteps::kNone);
               !step) {
      // A failing test step is recorded on the result instead of failing the pipeline, so the
      // response itself is kept.
      result.error = step.error().message;
    }
  }
  return result;
}

}  // namespace

Json ExecuteRequest(const base::Context& context, Core& core, const Json& document, const Json& request,
                    const std::string& environment_id, const std::map<std::string, std::string>& vault_values,
                    const std::string& folder, RunState& state) {
  auto executed = Pipeline(context, core, document, request, environment_id, vault_values, folder, state);
  httprunner::Result result;
  if (executed) {
    result = std::move(*executed);
  } else {
    // A failed pipeline still yields a record: a fresh id, the request id, the failure message and
    // the current time, scrubbed below like any result.
    result.id = model::ID();
    result.request_id = request.Get("id").AsString();
    result.error = executed.error().message;
    result.started_at = LocalTimeNow();
  }
  httprunner::ScrubResult(result, state.secrets);
  // Even after scrubbing, the body, headers, extraction previews and check values are all blanked,
  // and the error is replaced with the limit message.
  if (state.secrets.limited()) {
    // Values past the limit were never collected, so nothing taken from the
    // response can be trusted to be scrubbed: keep only its shape.
    result.body = std::string(kLimitBody);
    result.body_base64.clear();
    result.error = std::string(kPrivacyLimitMessage);
    for (auto& header : result.headers) header.value = std::string(httprunner::kOmittedMarker);
    for (auto& [name, preview] : result.extracted_preview) preview = std::string(httprunner::kOmittedMarker);
    for (auto& test : result.tests) {
      test.expected = Json();
      test.actual = Json();
    }
  }
  return httprunner::ToJson(result);
}

}  // namespace corvane::app
