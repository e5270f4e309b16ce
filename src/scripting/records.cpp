// JSON forms of the sandbox's records and the input checks shared by the
// sandbox and the worker's parent side.
#include <set>

#include "base/json.h"
#include "scripting/sandbox.h"

namespace corvane::scripting {
namespace {

using base::Json;

// The only top-level keys ReadContext accepts; any other key makes it reject the whole value
// before any field of `out` is written.
const std::set<std::string, std::less<>> kContextKeys = {
    "phase", "request", "response", "environment", "collectionVariables", "globals", "variables", "info"};

// A store that is not an object, null included, is written as {}, so the reading side always finds
// an object there.
Json StoreOrEmpty(const Json& value) { return value.IsObject() ? value : Json::Object(); }

// A missing or null store reads as {}. An array, string or number is rejected. `out` is assigned
// only on success.
bool ReadStore(const Json& value, Json& out) {
  if (value.IsNull()) {
    out = Json::Object();
    return true;
  }
  if (!value.IsObject()) return false;
  out = value;
  return true;
}

// Optional members appear only when they carry something: skipped only when true, error only when
// non-empty, expected and actual only when present.
Json TestJson(const Test& test) {
  std::vector<Json::Member> members = {{"name", test.name}, {"passed", test.passed}};
  if (test.skipped) members.emplace_back("skipped", true);
  if (!test.error.empty()) members.emplace_back("error", test.error);
  if (test.expected) members.emplace_back("expected", *test.expected);
  if (test.actual) members.emplace_back("actual", *test.actual);
  return Json::Object(std::move(members));
}

}  // namespace

// name and passed are required. skipped and error may be absent, but when present they must have
// the right type.
bool ReadTest(const Json& value, Test& out) {
  if (!value.IsObject()) return false;
  const Json& name = value.Get("name");
  const Json& passed = value.Get("passed");
  const Json& skipped = value.Get("skipped");
  const Json& error = value.Get("error");
  if (!name.IsString() || !passed.IsBool()) return false;
  if (!skipped.IsNull() && !skipped.IsBool()) return false;
  if (!error.IsNull() && !error.IsString()) return false;
  out.name = name.AsString();
  out.passed = passed.AsBool();
  out.skipped = skipped.AsBool();
  out.error = error.AsString();
  // Find, not Get, so a member that is present keeps `expected`/`actual` set even when its value
  // is JSON null, and an absent one leaves them as they were.
  if (const Json* expected = value.Find("expected")) out.expected = *expected;
  if (const Json* actual = value.Find("actual")) out.actual = *actual;
  return true;
}

// The count is checked before the bytes. The byte total adds names and values, so 2000 entries of
// 500 bytes each total 1,000,000 bytes and pass, while one value of 1,048,577 bytes fails.
base::Status CheckSecrets(const std::map<std::string, std::string>& secrets) {
  if (secrets.size() > kMaxSecrets) return base::Fail("개인 비밀값은 최대 2000개입니다");
  std::size_t total = 0;
  for (const auto& [name, value] : secrets) total += name.size() + value.size();
  if (total > kMaxSecretBytes) return base::Fail("개인 비밀값의 합계는 최대 1MiB입니다");
  return base::Ok();
}

base::Status CheckScript(std::string_view code) {
  if (code.size() > kMaxScriptBytes) return base::Fail("스크립트는 최대 256KiB입니다");
  return base::Ok();
}

// 0 picks the 2000 ms default before the range check. Otherwise 10 through 5000 pass, and 9, 5001
// and any negative value fail.
base::Result<std::int64_t> CheckTimeout(std::int64_t timeout_ms) {
  if (timeout_ms == 0) return kDefaultTimeoutMs;
  if (timeout_ms < 10 || timeout_ms > 5000) return base::Fail("스크립트 제한 시간은 10~5000ms입니다");
  return timeout_ms;
}

// Secrets, the time limit and the send hook are never written. response goes out as it is, and
// info is left out entirely when it is null.
Json ContextJson(const Context& input) {
  std::vector<Json::Member> members = {
      {"phase", input.phase},
      {"request", input.request.IsObject() ? input.request : Json::Object()},
      {"response", input.response},
      {"environment", StoreOrEmpty(input.environment)},
      {"collectionVariables", StoreOrEmpty(input.collection_variables)},
      {"globals", StoreOrEmpty(input.globals)},
      {"variables", StoreOrEmpty(input.variables)},
  };
  if (!input.info.IsNull()) members.emplace_back("info", input.info);
  return Json::Object(std::move(members));
}

// The size is measured on the Json before serializing, so a context over 32 MiB fails without
// being written.
base::Result<std::string> WriteContext(const Context& input) {
  Json value = ContextJson(input);
  if (value.JsonSize() > kMaxContextJsonBytes) return base::Fail("스크립트 데이터 크기 제한을 초과했습니다");
  return base::WriteJson(value);
}

bool ReadContext(const Json& value, Context& out) {
  if (!value.IsObject()) return false;
  for (const auto& [key, item] : value.Members()) {
    if (!kContextKeys.contains(key)) return false;
  }
  const Json& phase = value.Get("phase");
  const Json& request = value.Get("request");
  const Json& response = value.Get("response");
  if (!phase.IsNull() && !phase.IsString()) return false;
  if (!request.IsNull() && !request.IsObject()) return false;
  if (!response.IsNull() && !response.IsObject()) return false;
  out.phase = phase.AsString();
  out.request = request.IsObject() ? request : Json::Object();
  out.response = response;
  // info is taken as any value. secrets, timeout_ms and send_request are not read and keep
  // whatever `out` held.
  out.info = value.Get("info");
  // A false return from a store check comes after phase, request, response and info are already
  // assigned, so `out` can be left partly filled.
  return ReadStore(value.Get("environment"), out.environment) &&
         ReadStore(value.Get("collectionVariables"), out.collection_variables) &&
         ReadStore(value.Get("globals"), out.globals) && ReadStore(value.Get("variables"), out.variables);
}

Json ChangesJson(const Changes& changes) {
  return Json::Object({{"request", changes.request},
                       {"environment", changes.environment},
                       {"collectionVariables", changes.collection_variables},
                       {"globals", changes.globals},
                       {"variables", changes.variables}});
}

// No key check here, unlike ReadContext, so extra members such as the snapshot's nextRequest and
// nextRequestSet are ignored.
bool ReadChanges(const Json& value, Changes& out) {
  if (!value.IsObject()) return false;
  const Json& request = value.Get("request");
  if (!request.IsNull() && !request.IsObject()) return false;
  out.request = request.IsObject() ? request : Json::Object();
  return ReadStore(value.Get("environment"), out.environment) &&
         ReadStore(value.Get("collectionVariables"), out.collection_variables) &&
         ReadStore(value.Get("globals"), out.globals) && ReadStore(value.Get("variables"), out.variables);
}

// Only the scrubbed `preview` is written, under "changes". `changes` itself never leaves the run.
Json ResultJson(const Result& result) {
  std::vector<Json> tests, logs;
  for (const Test& test : result.tests) tests.push_back(TestJson(test));
  for (const Log& log : result.logs) logs.push_back(Json::Object({{"level", log.level}, {"message", log.message}}));
  std::vector<Json::Member> members = {
      {"tests", Json::Array(std::move(tests))},
      {"logs", Json::Array(std::move(logs))},
      {"nextRequest", result.next_request ? Json(*result.next_request) : Json()},
      {"nextRequestSet", result.next_request_set},
      {"duration", result.duration_ms},
      {"changes", ChangesJson(result.preview)},
  };
  if (!result.error.empty()) members.emplace_back("error", result.error);
  return Json::Object(std::move(members));
}

// One malformed test or log fails the whole read, but the items read before it stay in `out`.
bool ReadResult(const Json& value, Result& out) {
  if (!value.IsObject()) return false;
  for (const Json& item : value.Get("tests").Items()) {
    Test test;
    if (!ReadTest(item, test)) return false;
    out.tests.push_back(std::move(test));
  }
  for (const Json& item : value.Get("logs").Items()) {
    if (!item.Get("level").IsString() || !item.Get("message").IsString()) return false;
    out.logs.push_back(Log{item.Get("level").AsString(), item.Get("message").AsString()});
  }
  const Json& next = value.Get("nextRequest");
  if (next.IsString()) out.next_request = next.AsString();
  // nextRequestSet, duration and error are read without type checks. nextRequest is set only when
  // it is a string.
  out.next_request_set = value.Get("nextRequestSet").AsBool();
  out.duration_ms = value.Get("duration").AsNumber();
  out.error = value.Get("error").AsString();
  // The written "changes" came from `preview`, so it is read back into `preview`.
  return ReadChanges(value.Get("changes"), out.preview);
}

}  // namespace corvane::scripting
