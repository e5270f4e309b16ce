// Route building: paths of request URLs, patterns and their weights, the
// route table's order and its refusals.
#include "mockserver/routes.h"

#include <gtest/gtest.h>

#include "mockserver/test_documents.h"

namespace corvane::mockserver {
namespace {

using base::Json;
using testing::Example;
using testing::MockDocument;
using testing::MockRequest;

// slashed ends in "/", so joining it to "/users" yields a path starting "//". self refers to
// itself, so its expansion never finishes within the pass limit.
TEST(MockPathTest, TakesThePathOfEachFormOfUrl) {
  const Variables variables = {
      {"baseUrl", "http://localhost:3000/v1"}, {"slashed", "http://localhost:3000/"}, {"empty", ""}, {"outer", "{{baseUrl}}"}, {"self", "{{self}}"}};
  struct Case {
    std::string_view url;
    std::string path;  // empty: the error below
    // An empty error means the case must succeed and give path.
    std::string error = "";
  };
  // References after the leading one, such as "{{id}}", are not looked up, only rewritten as
  // "{id}".
  const Case cases[] = {
      {"https://api.example.com/users/{{id}}?page=2#top", "/users/{id}"},
      {"  HTTP://api.example.com  ", "/"},
      {"http://api.example.com?x=1", "/"},
      {"http://api.example.com#frag", "/"},
      {"{{baseUrl}}/users", "/v1/users"},
      {"{{ baseUrl }}/users", "/v1/users"},
      {"{{outer}}/users", "/v1/users"},
      {"{{slashed}}/users/{{id}}", "//users/{id}"},  // not a host named "users"
      {"//users/{{id}}", "//users/{id}"},       // a value that is itself a reference
      {"{{missing}}/users/:id", "/users/:id"},  // unknown: dropped, the rest served
      {"{{empty}}/users", "/users"},
      {"/files/a%20b/caf%C3%A9", "/files/a b/café"},
      {"/search?next=http://elsewhere/x", "/search"},  // "://" in the query is no scheme
      {"ftp://files.example.com/x", "", "HTTP 주소가 아닙니다"},
      {"{{baseUrl/users", "", "잘못된 주소 변수"},
      {"users/1", "", "경로는 /로 시작해야 합니다"},
      {"{{self}}/x", "", "경로는 /로 시작해야 합니다"},  // the passes run out; "{self}/x" is left
      {"/bad%zzescape", "", "요청 주소 형식을 확인하세요"},
  };
  for (const Case& c : cases) {
    auto path = PathOf(c.url, variables);
    if (c.error.empty()) {
      ASSERT_TRUE(path) << c.url << ": " << path.error().message;
      EXPECT_EQ(*path, c.path) << c.url;
    } else {
      ASSERT_FALSE(path) << c.url << " gave " << *path;
      EXPECT_EQ(path.error().message, c.error) << c.url;
    }
  }
}

// Weights follow PatternOf: 1 per literal byte, plus 100 per segment with no embedded variable.
// For example, "/users/me" is 100 for the empty first segment, 105 for "users" and 102 for "me", a
// total of 307.
TEST(MockPatternTest, WeighsLiteralSegmentsAboveVariablesAndMatchesWholePaths) {
  struct Case {
    std::string_view path;
    std::string canonical;
    long long weight;
    std::vector<std::string> matches;
    std::vector<std::string> misses;
  };
  const Case cases[] = {
      {"/", "/", 200, {"/"}, {"", "/a"}},
      {"/users/{id}", "/users/{}", 205, {"/users/42", "/users/a b"}, {"/users", "/users/", "/users/1/2"}},
      {"/users/:id/posts", "/users/{}/posts", 310, {"/users/7/posts"}, {"/users//posts"}},
      {"/users/me", "/users/me", 307, {"/users/me"}, {"/users/mex", "/Users/me"}},
      {"/files/{name}.json", "/files/{}.json", 210, {"/files/a.json"}, {"/files/.json", "/files/a.xml"}},
      {"/v1.0/a+b(c)", "/v1.0/a+b(c)", 310, {"/v1.0/a+b(c)"}, {"/v1x0/aab(c)"}},
      {"/items/", "/items/", 305, {"/items/"}, {"/items"}},
      {"/{not a name}", "/{not a name}", 212, {"/{not a name}"}, {"/x"}},
  };
  re2::RE2::Options options;
  // Uses the same byte-wise encoding as BuildRoutes.
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  for (const Case& c : cases) {
    Pattern pattern = PatternOf(c.path);
    EXPECT_EQ(pattern.canonical, c.canonical) << c.path;
    EXPECT_EQ(pattern.weight, c.weight) << c.path;
    re2::RE2 regex(pattern.regex, options);
    ASSERT_TRUE(regex.ok()) << pattern.regex;
    // With the "^...$" anchors, a path must match in full. "/users/" misses "/users/{id}" because
    // a variable segment needs at least one byte.
    for (const auto& path : c.matches) EXPECT_TRUE(re2::RE2::FullMatch(path, regex)) << c.path << " vs " << path;
    for (const auto& path : c.misses) EXPECT_FALSE(re2::RE2::FullMatch(path, regex)) << c.path << " vs " << path;
  }
}

// "/users/me" weighs 307, while both "/users/{}" routes and "/graph" weigh 205. So "me" comes
// first and the other three keep workspace order; the websocket request gets no route.
TEST(MockRoutesTest, SortsMostSpecificFirstAndKeepsWorkspaceOrderAmongEquals) {
  Json document = MockDocument({
      MockRequest("GET", "{{baseUrl}}/users/{{id}}"),
      MockRequest("POST", "/users/{id}"),
      MockRequest("GET", "/users/me"),
      MockRequest("GET", "ws://example.com/socket", {}, "websocket"),  // not served
      MockRequest("GET", "/graph", {}, "graphql"),
  });
  auto routes = BuildRoutes(document);
  ASSERT_TRUE(routes) << routes.error().message;
  std::vector<std::string> order;
  for (const Route& route : *routes) order.push_back(route.method + " " + route.canonical);
  EXPECT_EQ(order, (std::vector<std::string>{"GET /users/me", "GET /users/{}", "POST /users/{}", "GET /graph"}));
}

// With no examples the defaults apply, and "101" and "x" are unservable. "default" serves 200 and
// ends the search before "500". "199" and "" are skipped, and "201" with no content type keeps the
// default type.
TEST(MockRoutesTest, TakesTheFirstServableExampleAsTheAnswer) {
  struct Case {
    std::vector<Example> examples;
    int status;
    std::string content_type;
    std::string body;
  };
  const Case cases[] = {
      {{}, 200, "text/plain; charset=utf-8", "Corvane mock response\n"},
      {{{"101", "switch"}, {"x", "odd"}}, 200, "text/plain; charset=utf-8", "Corvane mock response\n"},
      {{{"404", "gone", "application/problem+json"}}, 404, "application/problem+json", "gone"},
      {{{"101", "no"}, {"default", "{}", "application/json"}, {"500", "later"}}, 200, "application/json", "{}"},
      {{{"199", "no"}, {"", "no"}, {"201", "made"}}, 201, "text/plain; charset=utf-8", "made"},
  };
  for (const Case& c : cases) {
    auto routes = BuildRoutes(MockDocument({MockRequest("GET", "/x", c.examples)}));
    ASSERT_TRUE(routes) << routes.error().message;
    ASSERT_EQ(routes->size(), 1u);
    EXPECT_EQ((*routes)[0].status, c.status);
    EXPECT_EQ((*routes)[0].content_type, c.content_type);
    EXPECT_EQ((*routes)[0].body, c.body);
  }
}

// The request's own base wins over the global one for its route. off is disabled and hidden is
// secret, so both are unknown and dropped, leaving "/c" and "/d". Weight gives the order:
// "/global/b" 307, "/own/a" 304, then the two at 201.
TEST(MockRoutesTest, RequestVariablesWinAndPrivateOrDisabledOnesAreNotUsed) {
  Json globals = Json::Array({
      Json::Object({{"key", "base"}, {"value", "http://h/global"}}),
      Json::Object({{"key", "off"}, {"value", "http://h/off"}, {"enabled", false}}),
      Json::Object({{"key", "hidden"}, {"secret", true}}),
  });
  Json mine = MockRequest("GET", "{{base}}/a").With(
      "variables", Json::Array({Json::Object({{"key", "base"}, {"value", "http://h/own"}})}));
  Json document = MockDocument({mine, MockRequest("GET", "{{base}}/b"), MockRequest("GET", "{{off}}/c"),
                                MockRequest("GET", "{{hidden}}/d")})
                      .With("globals", globals);
  auto routes = BuildRoutes(document);
  ASSERT_TRUE(routes) << routes.error().message;
  std::vector<std::string> paths;
  for (const Route& route : *routes) paths.push_back(route.canonical);
  EXPECT_EQ(paths, (std::vector<std::string>{"/global/b", "/own/a", "/c", "/d"}));
}

// Each document fails on its first problem; a path error is prefixed with the request's quoted
// name.
TEST(MockRoutesTest, RefusesWhatCannotBeServed) {
  struct Case {
    std::string_view what;
    Json document;
    std::string error;
  };
  const Case cases[] = {
      {"two requests differing only in a variable's name",
       MockDocument({MockRequest("GET", "/users/{id}"), MockRequest("GET", "/users/:userId")}),
       "같은 메서드와 모의 경로 패턴이 겹칩니다. 중복 요청을 정리하세요"},
      {"a path that cannot be taken", MockDocument({MockRequest("GET", "/ok"), MockRequest("GET", "gopher://x/y")}),
       "요청 \"새 요청\"의 모의 경로를 확인하세요: HTTP 주소가 아닙니다"},
      {"a content type with a line break",
       MockDocument({MockRequest("GET", "/x", {{"200", "", "text/plain\r\nX-Injected: 1"}})}),
       "응답 Content-Type에 줄바꿈을 넣을 수 없습니다"},
      {"a body over 8 MB", MockDocument({MockRequest("GET", "/x", {{"200", std::string((8u << 20) + 1, 'a')}})}),
       "모의 응답 본문은 최대 8MB입니다"},
      {"no HTTP request", MockDocument({MockRequest("GET", "wss://x/s", {}, "websocket")}),
       "모의 응답을 제공할 HTTP 요청이 없습니다"},
  };
  for (const Case& c : cases) {
    auto routes = BuildRoutes(c.document);
    ASSERT_FALSE(routes) << c.what;
    EXPECT_EQ(routes.error().message, c.error) << c.what;
  }
}

}  // namespace
}  // namespace corvane::mockserver
