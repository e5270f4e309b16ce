#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apidocs/apidocs.h"
#include "base/json_reader.h"
#include "model/model.h"

namespace corvane::apidocs {
namespace {

Json Parse(std::string_view text) {
  auto parsed = base::ReadJson(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

Json Pair(std::string key, std::string value, bool secret = false) {
  Json pair = Json::Object({{"key", std::move(key)}, {"value", std::move(value)}});
  return secret ? pair.With("secret", true) : pair;
}

// A valid request: a new one with these members replaced (JSON text).
Json Request(std::string_view id, std::string_view method, std::string_view url, std::string_view members = "{}") {
  Json request = model::Request().With("id", id).With("name", std::string("요청 ") + std::string(id));
  request = request.With("method", method).With("url", url);
  const Json extra = Parse(members);
  for (const auto& [key, value] : extra.Members()) request = request.With(key, value);
  return request;
}

Json Workspace(std::vector<Json> requests, std::vector<Json> globals = {}) {
  return model::New("문서 작업").With("requests", Json::Array(std::move(requests)))
      .With("globals", Json::Array(std::move(globals)));
}

OpenApiResult Generate(const Json& workspace, std::string_view environment = "") {
  auto result = OpenAPI(workspace, environment);
  EXPECT_TRUE(result) << (result ? "" : result.error().message);
  return result ? *result : OpenApiResult{};
}

std::vector<std::string> Reasons(const OpenApiResult& result) {
  std::vector<std::string> reasons;
  for (const Json& issue : result.issues) reasons.push_back(issue.Get("reason").AsString());
  return reasons;
}

bool HasReason(const OpenApiResult& result, std::string_view reason) {
  for (const std::string& r : Reasons(result)) {
    if (r == reason) return true;
  }
  return false;
}

TEST(OpenApiTest, BaseVariableAndColonSegmentGiveServerAndPathParameter) {
  Json workspace = Workspace({Request("get-user", "GET", "{{baseUrl}}/users/:id")},
                             {Pair("baseUrl", "https://api.example.test/v1"), Pair("id", "42")});
  OpenApiResult result = Generate(workspace);
  const Json& doc = result.document;
  EXPECT_EQ(doc.Get("openapi").AsString(), "3.0.3");
  EXPECT_EQ(base::WriteJson(doc.Get("servers")), R"([{"url":"https://api.example.test"}])");
  const Json& op = doc.Get("paths").Get("/v1/users/{id}").Get("get");
  ASSERT_TRUE(op.IsObject()) << base::WriteJson(doc.Get("paths"));
  EXPECT_EQ(op.Get("operationId").AsString(), "request_get-user");
  EXPECT_EQ(base::WriteJson(op.Get("parameters")),
            R"([{"example":"42","in":"path","name":"id","required":true,"schema":{"type":"string"}}])");
  EXPECT_EQ(base::WriteJson(op.Get("responses")), R"({"default":{"description":"저장된 응답 예시가 없습니다"}})");
  EXPECT_TRUE(result.issues.empty()) << base::WriteJson(Json::Array(result.issues));
}

TEST(OpenApiTest, SecretBaseVariableLeavesARelativePath) {
  Json workspace = Workspace({Request("get-user", "GET", "{{baseUrl}}/users/:id")},
                             {Pair("baseUrl", "", /*secret=*/true)});
  OpenApiResult result = Generate(workspace);
  EXPECT_EQ(base::WriteJson(result.document.Get("servers")), R"([{"url":"/"}])");
  EXPECT_TRUE(result.document.Get("paths").Get("/users/{id}").Get("get").IsObject());
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(base::WriteJson(result.issues[0]),
            R"({"path":"url","reason":"주소 변수의 공개 기본값이 없어 상대 경로로 내보냈습니다","requestId":"get-user"})");
}

TEST(OpenApiTest, TemplatesDifferingOnlyInNamesShareOnePathItem) {
  Json workspace = Workspace({Request("a", "GET", "http://127.0.0.1:9/users/{{id}}"),
                              Request("b", "DELETE", "http://127.0.0.1:9/users/:userId"),
                              Request("c", "GET", "http://127.0.0.1:9/users/:other")});
  OpenApiResult result = Generate(workspace);
  const Json& paths = result.document.Get("paths");
  ASSERT_EQ(paths.size(), 1u) << base::WriteJson(paths);
  const Json& item = paths.Get("/users/{id}");
  EXPECT_EQ(item.Get("get").Get("operationId").AsString(), "request_a");
  const Json& removal = item.Get("delete");
  EXPECT_EQ(removal.Get("operationId").AsString(), "request_b");
  EXPECT_EQ(removal.Get("parameters").Items()[0].Get("name").AsString(), "id");
  // The same method on the same template is a collision: the first one wins.
  EXPECT_EQ(Reasons(result), std::vector<std::string>{"같은 HTTP 메서드와 경로 패턴이 겹쳐 뒤의 요청을 생략했습니다"});
  EXPECT_EQ(result.issues[0].Get("requestId").AsString(), "c");
}

TEST(OpenApiTest, PrivateValuesNeverReachTheDocument) {
  const std::string token = "tok-9f8e7d6c5b4a";
  Json request = Request("login", "POST", "https://user:pa55word@api.example.test/login?api_key=" + token + "&q=1",
                         R"({
    "auth": {"type": "bearer", "token": "Bearer tok-9f8e7d6c5b4a"},
    "description": "Uses tok-9f8e7d6c5b4a; password=hunter2 and the key abc",
    "headers": [{"key": "X-API-Key", "value": "k"}, {"key": "X-Trace", "value": "abc"},
                {"key": "Content-Type", "value": "application/json"}],
    "query": [{"key": "next", "value": "https://x.test/?token=tok-9f8e7d6c5b4a"}],
    "body": {"mode": "json", "text": "{\"password\": \"s3cr3t-value\", \"count\": 2, \"note\": \"s3cr3t-value\"}"},
    "examples": [{"name": "ok", "status": "200", "contentType": "application/json",
                  "body": "{\"accessToken\": \"resp-token-123\", \"echo\": \"resp-token-123\"}"}]
  })");
  // A private value of three bytes is replaced only where a whole text is it.
  Json workspace = Workspace({request}, {Pair("short", "abc", /*secret=*/false), Pair("pin", "", true)})
                       .With("environments", Parse(R"([{"id": "e1", "name": "로컬",
                         "values": [{"key": "clientSecret", "value": "abc"}]}])"));
  OpenApiResult result = Generate(workspace);
  std::string text = base::WriteJson(result.document);
  for (std::string_view secret : {token, std::string("pa55word"), std::string("hunter2"), std::string("s3cr3t-value"),
                                   std::string("resp-token-123")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  const Json& op = result.document.Get("paths").Get("/login").Get("post");
  EXPECT_EQ(op.Get("description").AsString(), "Uses [REDACTED]; password=[REDACTED] and the key abc");
  EXPECT_EQ(base::WriteJson(result.document.Get("servers")), R"([{"url":"https://api.example.test"}])");
  EXPECT_TRUE(HasReason(result, "주소의 사용자 이름과 비밀번호를 문서에서 제거했습니다"));

  std::string params;
  for (const Json& p : op.Get("parameters").Items()) params += base::WriteJson(p) + "\n";
  EXPECT_EQ(params,
            R"({"description":"개인 인증값을 입력하세요","in":"query","name":"api_key","required":false,"schema":{"type":"string","writeOnly":true}})"
            "\n"
            R"({"example":"1","in":"query","name":"q","required":false,"schema":{"type":"string"}})"
            "\n"
            R"({"example":"https://x.test/?token=[REDACTED]","in":"query","name":"next","required":false,"schema":{"type":"string"}})"
            "\n"
            // "abc" is the whole text here: replaced, so no example.
            R"({"in":"header","name":"X-Trace","required":false,"schema":{"type":"string"}})"
            "\n");
  const Json& body = op.Get("requestBody").Get("content").Get("application/json");
  EXPECT_EQ(base::WriteJson(body.Get("example")), R"({"count":2,"note":"[REDACTED]","password":"[REDACTED]"})");
  EXPECT_EQ(base::WriteJson(body.Get("schema")),
            R"({"properties":{"count":{"type":"number"},"note":{"type":"string"},"password":{"type":"string"}},"type":"object"})");
  EXPECT_EQ(base::WriteJson(result.document.Get("components")),
            R"({"securitySchemes":{"bearerAuth":{"scheme":"bearer","type":"http"}}})");
  EXPECT_EQ(base::WriteJson(op.Get("security")), R"([{"bearerAuth":[]}])");
}

TEST(OpenApiTest, WorkspaceWithoutHttpRequestsStillGivesADocument) {
  Json socket = Request("ws", "GET", "ws://127.0.0.1:9/socket", R"({"protocol": "websocket"})");
  OpenApiResult result = Generate(Workspace({socket}));
  EXPECT_EQ(base::WriteJson(result.document.Get("servers")), R"([{"url":"/"}])");
  EXPECT_EQ(base::WriteJson(result.document.Get("paths")), "{}");
  EXPECT_FALSE(result.document.Has("components"));
  EXPECT_EQ(Reasons(result), std::vector<std::string>{"HTTP 이외의 프로토콜은 OpenAPI 작업으로 내보내지 않았습니다"});
}

// Each case: one request and the issues its conversion raises, in order.
TEST(OpenApiTest, WhatCannotBeShownIsReported) {
  struct Case {
    std::string url;
    std::string members;
    std::vector<std::string> reasons;
  } cases[] = {
      {"ftp://127.0.0.1/x", "{}", {"HTTP 주소나 경로를 확인하세요. 이 요청은 생략했습니다"}},
      {"http://{{host}}/x", "{}", {"호스트 변수의 기본값을 확인하세요", "HTTP 주소나 경로를 확인하세요. 이 요청은 생략했습니다"}},
      {"relative/path", "{}", {"HTTP 주소나 경로를 확인하세요. 이 요청은 생략했습니다"}},
      {"http://127.0.0.1/a/{bad name}", "{}", {"HTTP 주소나 경로를 확인하세요. 이 요청은 생략했습니다"}},
      {"http://127.0.0.1/a",
       R"({"examples": [{"status": "", "body": "x"}, {"status": "200", "contentType": "application/json", "body": "{bad"}]})",
       {"HTTP 상태 코드가 올바르지 않은 응답 예시를 생략했습니다", "JSON 응답 예시의 문법을 확인하세요. 문자열 예시로 내보냈습니다"}},
      {"http://127.0.0.1/a", R"({"body": {"mode": "json", "text": "{oops"}})",
       {"JSON 문법이 올바르지 않아 본문 예시를 생략했습니다"}},
      {"http://127.0.0.1/a", R"({"body": {"mode": "graphql", "query": "{ me }", "variables": "[1"}})",
       {"GraphQL 변수 문법이 올바르지 않아 빈 객체로 내보냈습니다",
        "GraphQL 실행 본문을 HTTP JSON 예시로 내보냈으며 GraphQL 스키마는 포함하지 않았습니다"}},
      {"http://127.0.0.1/a?x=1", R"({"query": [{"key": "x", "value": "2"}]})",
       {"이름과 위치가 같은 파라미터는 하나만 내보냈습니다"}},
      {"http://127.0.0.1/a",
       R"js({"scripts": {"preRequest": "pm.environment.set('a', 1)", "tests": ""},
           "tests": [{"type": "status", "expected": 200}], "schema": {"type": "object"}})js",
       {"추가 스키마와 외부 참조를 가져오지 않고 지원되는 예시에서 스키마를 추론했습니다", "실행 스크립트는 API 문서에 포함하지 않았습니다",
        "실행 검사와 응답 변수 추출은 OpenAPI에 변환하지 않았습니다"}},
  };
  for (const Case& c : cases) {
    OpenApiResult result = Generate(Workspace({Request("r", "GET", c.url, c.members)}));
    EXPECT_EQ(Reasons(result), c.reasons) << c.url << " " << c.members;
    std::string text = base::WriteJson(result.document);
    EXPECT_EQ(text.find("pm.environment"), std::string::npos);
  }
}

TEST(OpenApiTest, ExamplesGroupByStatusAndMediaType) {
  Json request = Request("r", "GET", "http://127.0.0.1/a", R"({"examples": [
      {"name": "first", "status": "200", "contentType": "application/json", "body": "{\"id\": 12345678901234567890}"},
      {"name": "second", "status": "200", "contentType": "application/json", "body": "[true, null]"},
      {"name": "plain", "status": "default", "body": "hello"}]})");
  OpenApiResult result = Generate(Workspace({request}));
  const Json& responses = result.document.Get("paths").Get("/a").Get("get").Get("responses");
  EXPECT_EQ(base::WriteJson(responses),
            R"({"200":{"content":{"application/json":{"examples":{"example_1":{"summary":"first","value":{"id":12345678901234567890}},)"
            R"("example_2":{"summary":"second","value":[true,null]}},"schema":{"items":{"type":"boolean"},"type":"array"}}},)"
            R"("description":"저장된 응답 예시"},"default":{"content":{"text/plain":{"examples":{"example_3":{"summary":"plain",)"
            R"("value":"hello"}},"schema":{"type":"string"}}},"description":"저장된 응답 예시"}})");
}

TEST(OpenApiTest, AuthHelpersBecomeSecuritySchemes) {
  Json workspace = Workspace({
      Request("b", "GET", "http://127.0.0.1/b", R"({"auth": {"type": "basic", "username": "u", "password": "p"}})"),
      Request("k", "GET", "http://127.0.0.1/k", R"({"auth": {"type": "api-key", "key": "X-Key", "value": "v", "in": "query"}})"),
  });
  OpenApiResult result = Generate(workspace);
  EXPECT_EQ(base::WriteJson(result.document.Get("components")),
            R"({"securitySchemes":{"apiKey_k":{"in":"query","name":"X-Key","type":"apiKey"},)"
            R"("basicAuth":{"scheme":"basic","type":"http"}}})");
}

TEST(OpenApiTest, ExpansionIsBounded) {
  // Each pass doubles the text and adds 100 KB: it passes 1 MiB before the
  // twelfth pass.
  std::string grow = "{{grow}}{{grow}}" + std::string(100'000, 'x');
  Json workspace = Workspace({Request("r", "GET", "http://127.0.0.1/a",
                                      R"({"query": [{"key": "g", "value": "{{grow}}"}, {"key": "loop", "value": "{{loop}}"}]})")},
                             {Pair("grow", grow), Pair("loop", "{{loop}}")});
  OpenApiResult result = Generate(workspace);
  const Json& params = result.document.Get("paths").Get("/a").Get("get").Get("parameters");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_FALSE(params.Items()[0].Has("example"));  // grew past the bound: dropped as "[REDACTED]"
  EXPECT_EQ(params.Items()[1].Get("example").AsString(), "{{loop}}");
}

TEST(OpenApiTest, RefusesInvalidDocumentsAndUnknownEnvironments) {
  auto invalid = OpenAPI(Json::Object({{"schema", "1"}}), "");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "작업공간 형식/이름을 확인하세요");
  auto unknown = OpenAPI(Workspace({}), "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "문서를 만들 환경을 찾지 못했습니다");
}

TEST(OpenApiTest, ChosenEnvironmentSuppliesPublicValues) {
  Json workspace = Workspace({Request("r", "GET", "{{baseUrl}}/a")})
                       .With("environments", Parse(R"([{"id": "e1", "name": "로컬",
                         "values": [{"key": "baseUrl", "value": "http://127.0.0.1:8787"}]}])"));
  EXPECT_EQ(base::WriteJson(Generate(workspace, "e1").document.Get("servers")), R"([{"url":"http://127.0.0.1:8787"}])");
  EXPECT_EQ(base::WriteJson(Generate(workspace, "").document.Get("servers")), R"([{"url":"/"}])");
}

}  // namespace
}  // namespace corvane::apidocs
