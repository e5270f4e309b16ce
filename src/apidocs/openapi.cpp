// The OpenAPI document of a workspace: one operation per HTTP or GraphQL
// request, private values collected first and scrubbed from every text.
#include <algorithm>
#include <map>

#include "apidocs/apidocs.h"
#include "apidocs/generator.h"
#include "model/model.h"

namespace corvane::apidocs {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool Enabled(const Json& pair) {
  const Json& enabled = pair.Get("enabled");
  return !enabled.IsBool() || enabled.AsBool();
}

// Every private value the workspace holds, whichever environment is chosen:
// private pairs of every environment, and the URLs, credentials, private
// pairs and private body members of every request.
void CollectAll(Builder& builder, const Json& workspace) {
  for (const Json& environment : workspace.Get("environments").Items()) {
    for (const Json& pair : environment.Get("values").Items()) {
      const std::string& key = pair.Get("key").AsString();
      if (!Enabled(pair) || key.empty()) continue;
      builder.CollectUrl(pair.Get("value").AsString());
      if (pair.Get("secret").AsBool() || IsPrivateKey(key)) builder.Collect(pair.Get("value").AsString());
    }
  }
  for (const Json& request : workspace.Get("requests").Items()) {
    builder.CollectUrl(request.Get("url").AsString());
    const Json& auth = request.Get("auth");
    for (std::string_view field : {"token", "username", "password", "value"}) builder.Collect(auth.Get(field).AsString());
    for (std::string_view list : {"headers", "query", "variables"}) {
      for (const Json& pair : request.Get(list).Items()) {
        const std::string& key = pair.Get("key").AsString();
        if (!Enabled(pair) || key.empty()) continue;
        if (pair.Get("secret").AsBool() || IsPrivateKey(key)) builder.Collect(pair.Get("value").AsString());
      }
    }
    const Json& body = request.Get("body");
    builder.CollectJson(body.Get("text").AsString());
    builder.CollectJson(body.Get("variables").AsString());
    for (const Json& example : request.Get("examples").Items()) builder.CollectJson(example.Get("body").AsString());
    for (const Json& field : body.Get("fields").Items()) {
      if (Enabled(field) && IsPrivateKey(field.Get("key").AsString())) builder.Collect(field.Get("value").AsString());
    }
  }
}

// The paths of the document: each path template spelled as the first request
// that used it, so that "/users/{id}" and "/users/{userId}" share one item.
class Paths {
 public:
  // The spelling for `path`: the first one seen with the same normalised
  // template.
  const std::string& Spelling(const std::string& path) {
    return spellings_.try_emplace(NormalizedPath(path), path).first->second;
  }
  void Add(const std::string& path, std::string method, Json operation) {
    items_[path].emplace_back(std::move(method), std::move(operation));
  }
  Json ToJson() const {
    std::vector<Json::Member> members;
    for (const auto& [path, operations] : items_) members.emplace_back(path, Json::Object(operations));
    return Json::Object(std::move(members));
  }

 private:
  std::map<std::string, std::string> spellings_;
  std::map<std::string, std::vector<Json::Member>> items_;
};

// One request's operation, without its security.
Json Operation(Builder& builder, const Json& request, const Address& address, const std::string& spelling) {
  std::vector<Json::Member> op = {
      {"operationId", Json("request_" + request.Get("id").AsString())},
      {"summary", Json(builder.Safe(request.Get("name").AsString()))},
      {"responses", Responses(builder, request)},
      {"servers", Json::Array({Json::Object({{"url", address.server}})})},
  };
  if (const std::string& description = request.Get("description").AsString(); !description.empty()) {
    op.emplace_back("description", builder.Safe(description));
  }

  Parameters parameters(builder);
  // Path parameters take the names of the path's first spelling and their
  // examples from this request's own placeholder names.
  std::vector<std::string> own = Placeholders(address.path);
  std::vector<std::string> names = Placeholders(spelling);
  for (std::size_t i = 0; i < own.size(); ++i) {
    std::string value = builder.Lookup(own[i]).value_or("");
    parameters.Add("path", i < names.size() ? names[i] : own[i], value, Parameters::Required::kYes);
  }
  for (const auto& [name, values] : address.query) {
    parameters.Add("query", name, values.empty() ? "" : values.front(), Parameters::Required::kNo);
  }
  for (const Json& pair : request.Get("query").Items()) {
    const std::string& key = pair.Get("key").AsString();
    if (Enabled(pair) && !key.empty()) parameters.Add("query", key, pair.Get("value").AsString(), Parameters::Required::kNo);
  }
  for (const Json& pair : request.Get("headers").Items()) {
    const std::string& key = pair.Get("key").AsString();
    std::string lower = Lower(key);
    if (!Enabled(pair) || key.empty() || lower == "content-type" || lower == "accept" || IsPrivateKey(key)) continue;
    parameters.Add("header", key, pair.Get("value").AsString(), Parameters::Required::kNo);
  }
  if (!parameters.empty()) op.emplace_back("parameters", parameters.ToJson());
  if (Json body = RequestBody(builder, request); !body.IsNull()) op.emplace_back("requestBody", body);
  return Json::Object(std::move(op));
}

// Issues for what a request holds that the document does not show.
void ReportLeftOut(Builder& builder, const Json& request) {
  if (request.Has("schema") || request.Has("schemas")) {
    builder.Issue("schema", "추가 스키마와 외부 참조를 가져오지 않고 지원되는 예시에서 스키마를 추론했습니다");
  }
  const Json& scripts = request.Get("scripts");
  if (!scripts.Get("preRequest").AsString().empty() || !scripts.Get("tests").AsString().empty()) {
    builder.Issue("scripts", "실행 스크립트는 API 문서에 포함하지 않았습니다");
  }
  if (request.Get("tests").size() > 0 || request.Get("extract").size() > 0) {
    builder.Issue("tests", "실행 검사와 응답 변수 추출은 OpenAPI에 변환하지 않았습니다");
  }
}

}  // namespace

base::Result<OpenApiResult> OpenAPI(const Json& input, std::string_view environment_id) {
  const Json workspace = model::Copy(input);
  TRY(model::Validate(workspace));

  Builder builder;
  builder.Merge(workspace.Get("globals"));
  if (!environment_id.empty()) {
    const auto environments = workspace.Get("environments").Items();
    auto chosen = std::find_if(environments.begin(), environments.end(),
                               [&](const Json& e) { return e.Get("id").AsString() == environment_id; });
    if (chosen == environments.end()) return base::Fail("문서를 만들 환경을 찾지 못했습니다");
    builder.Merge(chosen->Get("values"));
  }
  CollectAll(builder, workspace);
  builder.SortSecrets();
  const Builder::Table shared_values = builder.table();

  Paths paths;
  std::vector<Json> servers;
  std::vector<Json::Member> schemes;
  std::vector<std::string> keys;
  for (const Json& request : workspace.Get("requests").Items()) {
    builder.SetRequest(request.Get("id").AsString());
    const std::string& protocol = request.Get("protocol").AsString();
    if (!protocol.empty() && protocol != "http" && protocol != "graphql") {
      builder.Issue("protocol", "HTTP 이외의 프로토콜은 OpenAPI 작업으로 내보내지 않았습니다");
      continue;
    }
    builder.set_table(shared_values);
    builder.Merge(request.Get("variables"));
    builder.SortSecrets();  // values of the request's private variables join the list
    auto address = ResolveAddress(builder, request.Get("url").AsString());
    if (!address) {
      builder.Issue("url", "HTTP 주소나 경로를 확인하세요. 이 요청은 생략했습니다");
      continue;
    }
    std::string method = Lower(request.Get("method").AsString());
    std::string key = method + " " + NormalizedPath(address->path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      builder.Issue("url", "같은 HTTP 메서드와 경로 패턴이 겹쳐 뒤의 요청을 생략했습니다");
      continue;
    }
    keys.push_back(key);
    const std::string spelling = paths.Spelling(address->path);
    Json operation = Operation(builder, request, *address, spelling);
    Json server = Json::Object({{"url", address->server}});
    if (std::find(servers.begin(), servers.end(), server) == servers.end()) servers.push_back(server);
    if (auto [name, scheme] = SecurityScheme(builder, request); !name.empty()) {
      schemes.emplace_back(name, scheme);
      operation = operation.With("security", Json::Array({Json::Object({{name, Json::Array()}})}));
    }
    ReportLeftOut(builder, request);
    paths.Add(spelling, method, std::move(operation));
  }
  builder.SetRequest("");
  if (servers.empty()) servers.push_back(Json::Object({{"url", "/"}}));

  std::vector<Json::Member> document = {
      {"openapi", "3.0.3"},
      {"info", Json::Object({{"title", builder.Safe(workspace.Get("name").AsString())},
                             {"version", "1.0.0"},
                             {"description",
                              "Corvane에서 내보낸 HTTP API 문서. 실행 스크립트와 개인 인증값은 포함하지 않습니다."}})},
      {"servers", Json::Array(std::move(servers))},
      {"paths", paths.ToJson()},
  };
  if (!schemes.empty()) {
    document.emplace_back("components", Json::Object({{"securitySchemes", Json::Object(std::move(schemes))}}));
  }
  return OpenApiResult{Json::Object(std::move(document)), builder.issues()};
}

long long CountOperations(const Json& document) {
  long long n = 0;
  for (const auto& [path, item] : document.Get("paths").Members()) n += static_cast<long long>(item.size());
  return n;
}

}  // namespace corvane::apidocs
