#include "app/execution.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <set>

#include "base/crypto.h"
#include "base/json_reader.h"
#include "httprunner/httprunner.h"
#include "httprunner/privacy.h"
#include "model/model.h"

namespace corvane::app {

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

std::vector<Pair> SortedPairs(const std::map<std::string, Json>& values) {
  std::vector<Pair> out;
  out.reserve(values.size());
  for (const auto& [key, value] : values) out.push_back(Pair{key, ValueText(value), std::nullopt, false});
  return out;
}

base::Status NewScopes(const base::Context& context, Core& core, const Json& document,
                       const std::string& environment_id, const std::map<std::string, std::string>& vault_values,
                       RunState& state) {
  RunScopes scopes;
  MapPairs(document.Get("globals"), scopes.globals);
  if (!environment_id.empty()) {
    const Json* environment = nullptr;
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
    for (const auto& entry : core.vault->Names(workspace_id)) {
      if (entry.scope != environment_id) continue;
      if (auto it = vault_values.find(entry.key); it != vault_values.end()) scopes.environment[entry.key] = Json(it->second);
    }
  }
  for (const auto& [name, value] : vault_values) {
    state.secrets.Add(value);
    if (!scopes.globals.contains(name) && !scopes.environment.contains(name)) scopes.globals[name] = Json(value);
  }
  state.scopes = std::move(scopes);
  state.scopes_ready = true;
  if (state.secrets.limited()) return base::Fail(std::string(kPrivacyLimitMessage));
  return base::Ok();
}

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
                                           const std::map<std::string, std::string>& vault_values, RunState& state) {
  httprunner::ExecuteInput input;
  input.request = httprunner::RequestFromJson(request);
  input.workspace = httprunner::WorkspaceFromJson(document);
  if (!state.scopes_ready) TRY(NewScopes(context, core, document, environment_id, vault_values, state));
  for (const auto& [name, value] : vault_values) state.secrets.Add(value);
  if (state.secrets.limited()) return base::Fail(std::string(kPrivacyLimitMessage));

  // The request's own variables only: run values reach the runner in their
  // own scope, with their own bound.
  std::map<std::string, Json> locals;
  MapPairs(request.Get("variables"), locals);
  bool scripts = document.Get("scriptsEnabled").AsBool();
  const Json& code = request.Get("scripts");
  if (scripts && !code.Get("preRequest").AsString().empty()) {
    return base::Fail("이 빌드에서는 요청 전 스크립트를 실행할 수 없습니다");
  }
  input.request.variables = SortedPairs(locals);

  std::map<std::string, Json> globals = state.scopes.globals;
  for (const auto& [name, value] : state.scopes.collection) globals[name] = value;
  input.workspace.globals = SortedPairs(globals);
  input.workspace.environments.clear();
  if (!environment_id.empty()) input.workspace.environments.push_back({environment_id, SortedPairs(state.scopes.environment)});
  input.environment_id = environment_id;
  input.secrets = state.secrets.Names();
  input.run_values = state.run_values;

  std::string protocol = request.Get("protocol").AsString();
  std::transform(protocol.begin(), protocol.end(), protocol.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!protocol.empty() && protocol != "http" && protocol != "graphql") {
    return base::Fail(fmt::format("이 빌드에서는 {} 요청을 실행할 수 없습니다", protocol));
  }
  TRY_ASSIGN(httprunner::Result result, httprunner::Execute(context, input));

  httprunner::LearnFromResponse(result, state.secrets);
  for (const auto& [name, value] : result.extracted) {
    state.run_values[name] = value;
    state.scopes.locals[name] = Json(value);
    auto preview = result.extracted_preview.find(name);
    if (preview == result.extracted_preview.end() || preview->second != value) state.secrets.Add(value);
  }
  if (scripts && !code.Get("tests").AsString().empty() && result.error.empty()) {
    result.error = "이 빌드에서는 테스트 스크립트를 실행할 수 없습니다";
  }
  return result;
}

}  // namespace

Json ExecuteRequest(const base::Context& context, Core& core, const Json& document, const Json& request,
                    const std::string& environment_id, const std::map<std::string, std::string>& vault_values,
                    const std::string& /*folder*/, RunState& state) {
  auto executed = Pipeline(context, core, document, request, environment_id, vault_values, state);
  httprunner::Result result;
  if (executed) {
    result = std::move(*executed);
  } else {
    result.id = model::ID();
    result.request_id = request.Get("id").AsString();
    result.error = executed.error().message;
    result.started_at = LocalTimeNow();
  }
  httprunner::ScrubResult(result, state.secrets);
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
