/*
 * Reads the workspace document's JSON records into the runner's pair, request and workspace
 * structs, and writes check outcomes and results back as JSON. Body modes, auth types, key places
 * and check types are matched to their enums through small spelling tables. Parsing a kind and
 * writing it back use the same table, so adding a spelling only needs a new row. Most members are
 * read through Json::Get and the As* accessors. OptionalBool and OptionalValue keep an absent
 * member distinct from a present one, so that defaults can be applied later.
 */
#include "httprunner/types.h"

namespace corvane::httprunner {

namespace {

using base::Json;

// Yields nullopt both when the key is missing and when it holds a non-boolean, so {"enabled":
// "no"} counts as absent and Pair::Enabled then treats the record as enabled.
std::optional<bool> OptionalBool(const Json& object, std::string_view key) {
  const Json* v = object.Find(key);
  if (v == nullptr || !v->IsBool()) return std::nullopt;
  return v->AsBool();
}

// Unlike OptionalBool it does not check the member's kind. Any member found is copied into the
// optional, so only a missing key reads as nullopt.
std::optional<Json> OptionalValue(const Json& object, std::string_view key) {
  const Json* v = object.Find(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

// One row of a spelling table: the text as written in the document and the kind it stands for.
// Several rows may share a kind.
template <typename Kind>
struct Spelling {
  std::string_view text;
  Kind kind;
};

// In this table and the next two, the empty string maps to the default kind, so a record that
// leaves mode, type or in blank still parses instead of being refused.
constexpr Spelling<BodyMode> kBodyModes[] = {
    {"", BodyMode::kNone},        {"none", BodyMode::kNone},
    {"text", BodyMode::kText},    {"json", BodyMode::kJson},
    {"urlencoded", BodyMode::kUrlencoded}, {"graphql", BodyMode::kGraphql},
};
// Matching is exact and case-sensitive, so each accepted spelling of kApiKey needs its own row;
// "APIKEY" is refused.
constexpr Spelling<AuthType> kAuthTypes[] = {
    {"", AuthType::kNone},         {"none", AuthType::kNone},     {"basic", AuthType::kBasic},
    {"bearer", AuthType::kBearer}, {"apiKey", AuthType::kApiKey}, {"apikey", AuthType::kApiKey},
    {"api-key", AuthType::kApiKey},
};
constexpr Spelling<ApiKeyPlace> kApiKeyPlaces[] = {
    {"", ApiKeyPlace::kHeader},
    {"header", ApiKeyPlace::kHeader},
    {"query", ApiKeyPlace::kQuery},
};
// The first spelling of each kind is the one it is written as.
constexpr Spelling<CheckType> kCheckTypes[] = {
    {"status", CheckType::kStatus},         {"contains", CheckType::kContains},
    {"duration", CheckType::kDuration},     {"jsonEquals", CheckType::kJsonEquals},
    {"jsonExists", CheckType::kJsonExists},
};

// A linear scan that returns the kind of the first row whose text equals the input exactly, or
// nullopt when no row matches.
template <typename Kind, std::size_t N>
std::optional<Kind> Find(const Spelling<Kind> (&table)[N], std::string_view text) {
  for (const auto& row : table) {
    if (row.text == text) return row.kind;
  }
  return std::nullopt;
}

}  // namespace

std::optional<BodyMode> ParseBodyMode(std::string_view text) { return Find(kBodyModes, text); }
std::optional<AuthType> ParseAuthType(std::string_view text) { return Find(kAuthTypes, text); }
std::optional<ApiKeyPlace> ParseApiKeyPlace(std::string_view text) { return Find(kApiKeyPlaces, text); }
// kCheckTypes has no empty row, so a check with a blank type yields nullopt, unlike the other
// three kinds.
std::optional<CheckType> ParseCheckType(std::string_view text) { return Find(kCheckTypes, text); }

// Returns the text of the first row holding the kind. A kind with no row would give an empty view.
std::string_view CheckTypeText(CheckType type) {
  for (const auto& row : kCheckTypes) {
    if (row.kind == type) return row.text;
  }
  return {};
}

// key, value and secret take whatever the accessors give for a missing member. enabled goes
// through OptionalBool so that its absence stays visible.
Pair PairFromJson(const Json& json) {
  Pair pair;
  pair.key = json.Get("key").AsString();
  pair.value = json.Get("value").AsString();
  pair.enabled = OptionalBool(json, "enabled");
  pair.secret = json.Get("secret").AsBool();
  return pair;
}

// Reserves list.size() and reads the items in order, so pairs keep the order in which they were
// written.
std::vector<Pair> PairsFromJson(const Json& list) {
  std::vector<Pair> pairs;
  pairs.reserve(list.size());
  for (const Json& item : list.Items()) pairs.push_back(PairFromJson(item));
  return pairs;
}

// Tests and extractions are appended in document order. Their optional members (expected, value,
// enabled) stay nullopt when absent instead of being filled with defaults.
Request RequestFromJson(const Json& json) {
  Request r;
  r.id = json.Get("id").AsString();
  r.method = json.Get("method").AsString();
  r.url = json.Get("url").AsString();
  r.query = PairsFromJson(json.Get("query"));
  r.headers = PairsFromJson(json.Get("headers"));
  r.variables = PairsFromJson(json.Get("variables"));

  const Json& body = json.Get("body");
  r.body.mode = body.Get("mode").AsString();
  r.body.text = body.Get("text").AsString();
  r.body.fields = PairsFromJson(body.Get("fields"));
  r.body.query = body.Get("query").AsString();
  r.body.variables = body.Get("variables").AsString();

  const Json& auth = json.Get("auth");
  r.auth.type = auth.Get("type").AsString();
  r.auth.token = auth.Get("token").AsString();
  r.auth.username = auth.Get("username").AsString();
  r.auth.password = auth.Get("password").AsString();
  r.auth.key = auth.Get("key").AsString();
  r.auth.value = auth.Get("value").AsString();
  r.auth.in = auth.Get("in").AsString();

  for (const Json& t : json.Get("tests").Items()) {
    Assertion a;
    a.type = t.Get("type").AsString();
    a.name = t.Get("name").AsString();
    a.path = t.Get("path").AsString();
    a.expected = OptionalValue(t, "expected");
    a.value = OptionalValue(t, "value");
    a.enabled = OptionalBool(t, "enabled");
    r.tests.push_back(std::move(a));
  }
  for (const Json& e : json.Get("extract").Items()) {
    Extraction x;
    x.path = e.Get("path").AsString();
    x.variable = e.Get("variable").AsString();
    x.enabled = OptionalBool(e, "enabled");
    r.extract.push_back(std::move(x));
  }

  const Json& settings = json.Get("settings");
  r.settings.timeout = settings.Get("timeout").AsNumber();
  r.settings.follow_redirects = OptionalBool(settings, "followRedirects");
  return r;
}

// Environments keep their document order and ids. No de-duplication of ids happens here.
Workspace WorkspaceFromJson(const Json& document) {
  Workspace w;
  w.globals = PairsFromJson(document.Get("globals"));
  for (const Json& e : document.Get("environments").Items()) {
    w.environments.push_back(Environment{e.Get("id").AsString(), PairsFromJson(e.Get("values"))});
  }
  return w;
}

// expected and actual are written as the stored Json values unchanged, so a check may report a
// value of any JSON kind.
Json ToJson(const TestResult& test) {
  return Json::Object({
      {"name", Json(test.name)},
      {"passed", Json(test.passed)},
      {"expected", test.expected},
      {"actual", test.actual},
  });
}

// Headers become an array of {key, value} objects that keeps their order and any repeated names.
// extracted_preview becomes an object keyed by variable name.
Json ToJson(const Result& r) {
  std::vector<Json> headers;
  headers.reserve(r.headers.size());
  for (const Header& h : r.headers) headers.push_back(Json::Object({{"key", Json(h.key)}, {"value", Json(h.value)}}));
  std::vector<Json> tests;
  tests.reserve(r.tests.size());
  for (const TestResult& t : r.tests) tests.push_back(ToJson(t));
  std::vector<Json::Member> extracted;
  for (const auto& [name, preview] : r.extracted_preview) extracted.emplace_back(name, Json(preview));

  std::vector<Json::Member> members = {
      {"id", Json(r.id)},
      {"requestId", Json(r.request_id)},
      {"method", Json(r.method)},
      {"url", Json(r.url)},
      {"status", Json(r.status)},
      {"statusText", Json(r.status_text)},
      {"headers", Json::Array(std::move(headers))},
      {"body", Json(r.body)},
      {"bodyBase64", Json(r.body_base64)},
      {"contentType", Json(r.content_type)},
      {"bytes", Json(static_cast<long long>(r.bytes))},
      {"duration", Json(r.duration)},
      {"startedAt", Json(r.started_at)},
      {"tests", Json::Array(std::move(tests))},
      {"extracted", Json::Object(std::move(extracted))},
  };
  // redacted and error appear only when set, so a result without them carries neither key, rather
  // than false or an empty string.
  if (r.redacted) members.emplace_back("redacted", Json(true));
  if (!r.error.empty()) members.emplace_back("error", Json(r.error));
  return Json::Object(std::move(members));
}

}  // namespace corvane::httprunner
