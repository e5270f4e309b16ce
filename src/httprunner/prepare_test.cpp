/*
 * Tests for request preparation, URL checking and redirect resolution, charset detection and body
 * decoding, and proxy choice. Most tests build an ExecuteInput through Input plus small edits, run
 * Prepare or a helper, and compare the prepared URL, headers, body and recorded private texts, or
 * the error message. RefusedRequests gathers all its cases before checking them, so one run
 * reports every mismatch together with the case name. The proxy test reads a local map through a
 * lookup function, not the process environment.
 */
#include "httprunner/prepare.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json_reader.h"
#include "httprunner/decode.h"
#include "httprunner/proxy.h"

namespace corvane::httprunner {
namespace {

// The third field is left value-initialized and the fourth false; pairs built with false as the
// third field are dropped (the "off" query pair and the "c" form pair below).
Pair P(std::string key, std::string value) { return Pair{std::move(key), std::move(value), {}, false}; }

// The defaults prepare without error, so each refused case below differs from a valid request in
// the one thing it edits.
ExecuteInput Input(std::string method = "GET", std::string url = "https://api.test/items") {
  ExecuteInput in;
  in.request.method = std::move(method);
  in.request.url = std::move(url);
  return in;
}

// Success maps to "ok", so accepted and refused cases share one column of expected texts.
std::string Failure(const ExecuteInput& in) {
  auto p = Prepare(in);
  return p ? "ok" : p.error().message;
}

TEST(PrepareTest, RefusedRequests) {
  struct Case {
    std::string name;
    ExecuteInput in;
    std::string message;
  };
  std::vector<Case> cases;
  // `edit` is a generic lambda that changes one field of a fresh default input before the case is
  // stored.
  auto add = [&](std::string name, auto edit, std::string message) {
    ExecuteInput in = Input();
    edit(in);
    cases.push_back({std::move(name), std::move(in), std::move(message)});
  };
  add("lower-case method", [](ExecuteInput& in) { in.request.method = "get"; }, "HTTP 메서드를 확인하세요");
  // Both timeout bounds are inclusive (100 and 300000 pass), and a fraction is refused even inside
  // the range.
  add("timeout 99", [](ExecuteInput& in) { in.request.settings.timeout = 99; }, "제한 시간은 100~300000ms로 설정하세요");
  add("timeout 300001", [](ExecuteInput& in) { in.request.settings.timeout = 300001; }, "제한 시간은 100~300000ms로 설정하세요");
  add("timeout 100.5", [](ExecuteInput& in) { in.request.settings.timeout = 100.5; }, "제한 시간은 100~300000ms로 설정하세요");
  add("timeout 100", [](ExecuteInput& in) { in.request.settings.timeout = 100; }, "ok");
  add("timeout 300000", [](ExecuteInput& in) { in.request.settings.timeout = 300000; }, "ok");
  add("ftp", [](ExecuteInput& in) { in.request.url = "ftp://files.test/x"; }, "HTTP 또는 HTTPS 주소만 사용할 수 있습니다");
  // A URL without a scheme is refused with the same message as a foreign scheme.
  add("no scheme", [](ExecuteInput& in) { in.request.url = "api.test/x"; }, "HTTP 또는 HTTPS 주소만 사용할 수 있습니다");
  add("empty host", [](ExecuteInput& in) { in.request.url = "http:///path"; }, "요청 주소에 호스트를 입력하세요");
  add("user info", [](ExecuteInput& in) { in.request.url = "https://me:pw@api.test/"; }, "주소에 인증 정보를 넣지 말고 인증 설정을 사용하세요");
  // The scheme is matched case-insensitively.
  add("upper-case scheme", [](ExecuteInput& in) { in.request.url = "HTTPS://api.test/"; }, "ok");
  add("bad escape", [](ExecuteInput& in) { in.request.url = "https://api.test/%zz"; }, "요청 주소 형식을 확인하세요");
  add("control char", [](ExecuteInput& in) { in.request.url = "https://api.test/\n"; }, "요청 주소 형식을 확인하세요");
  add("bad port", [](ExecuteInput& in) { in.request.url = "https://api.test:8x/"; }, "요청 주소 형식을 확인하세요");
  add("long url", [](ExecuteInput& in) { in.request.url = "https://api.test/" + std::string(20000, 'a'); }, "요청 주소가 너무 큽니다");
  add("header empty name", [](ExecuteInput& in) { in.request.headers = {P("", "v")}; }, "요청 헤더 이름과 값을 확인하세요");
  add("header name space", [](ExecuteInput& in) { in.request.headers = {P("X A", "v")}; }, "요청 헤더 이름과 값을 확인하세요");
  add("header value LF", [](ExecuteInput& in) { in.request.headers = {P("X-A", "a\nb")}; }, "요청 헤더 이름과 값을 확인하세요");
  // JSON mode with an empty body text fails as malformed JSON.
  add("json empty", [](ExecuteInput& in) { in.request.method = "POST"; in.request.body.mode = "json"; }, "JSON 본문 형식을 확인하세요");
  // Any body mode but "none" or empty is refused on GET.
  add("text on GET", [](ExecuteInput& in) { in.request.body.mode = "text"; }, "GET과 HEAD 요청에는 본문을 넣을 수 없습니다");
  add("none on GET", [](ExecuteInput& in) { in.request.body.mode = "none"; }, "ok");
  add("unknown body", [](ExecuteInput& in) { in.request.method = "POST"; in.request.body.mode = "xml"; }, "요청 본문 형식을 확인하세요");
  add("graphql array", [](ExecuteInput& in) { in.request.method = "POST"; in.request.body = Body{"graphql", "", {}, "{a}", "[]"}; }, "GraphQL 변수는 JSON 객체로 입력하세요");
  add("graphql null", [](ExecuteInput& in) { in.request.method = "POST"; in.request.body = Body{"graphql", "", {}, "{a}", "null"}; }, "GraphQL 변수는 JSON 객체로 입력하세요");
  // Only empty variables mean an empty object; white space alone is no object.
  add("graphql blank", [](ExecuteInput& in) { in.request.method = "POST"; in.request.body = Body{"graphql", "", {}, "{a}", " \n\t"}; }, "GraphQL 변수는 JSON 객체로 입력하세요");
  add("graphql empty", [](ExecuteInput& in) { in.request.method = "POST"; in.request.body = Body{"graphql", "", {}, "{a}", ""}; }, "ok");
  // Exactly kMaxRequestBody bytes pass, so the size limit is inclusive.
  add("body 1 MiB", [](ExecuteInput& in) { in.request.method = "PUT"; in.request.body = Body{"text", std::string(1 << 20, 'b'), {}, "", ""}; }, "ok");
  // Form encoding triples "&": 400 KiB of it make a body of 1.2 MiB.
  add("body over 1 MiB", [](ExecuteInput& in) { in.request.method = "PUT"; in.request.body = Body{"urlencoded", "", {P("f", std::string(400 << 10, '&'))}, "", ""}; }, "요청 본문이 너무 큽니다");
  // The colon is refused in the user name only; a password may hold colons (see "pa:ss" below).
  add("basic colon", [](ExecuteInput& in) { in.request.auth = Auth{"basic", "", "a:b", "", "", "", ""}; }, "Basic 인증 사용자 이름에는 콜론을 넣을 수 없습니다");
  add("basic empty", [](ExecuteInput& in) { in.request.auth = Auth{"basic", "", "", "", "", "", ""}; }, "ok");
  add("bearer empty", [](ExecuteInput& in) { in.request.auth = Auth{"bearer", "", "", "", "", "", ""}; }, "Bearer 토큰을 입력하세요");
  // API key auth needs both a name and a value, and its place must be empty, "header" or "query".
  add("apikey empty", [](ExecuteInput& in) { in.request.auth = Auth{"apiKey", "", "", "", "k", "", ""}; }, "API 키 이름과 값을 입력하세요");
  add("apikey place", [](ExecuteInput& in) { in.request.auth = Auth{"apiKey", "", "", "", "k", "v", "cookie"}; }, "API 키 위치를 확인하세요");
  add("auth unknown", [](ExecuteInput& in) { in.request.auth = Auth{"digest", "", "", "", "", "", ""}; }, "인증 형식을 확인하세요");
  // 2001 copies of one pair exceed the limit on name-and-value lists.
  add("too many query pairs", [](ExecuteInput& in) { in.request.query.assign(2001, P("a", "b")); }, "이름과 값 목록이 너무 큽니다");
  for (const Case& c : cases) EXPECT_EQ(Failure(c.in), c.message) << c.name;
}

TEST(PrepareTest, QueryMergingAndEncoding) {
  // Merged query: URL pairs and enabled list pairs, sorted by name, with URL pairs first among
  // equal names: "" < "a" (1 from the URL, then 3) < "b" < "sp ace". Spaces encode as "+" and "&"
  // as "%26"; an empty name is kept.
  ExecuteInput in = Input("GET", "https://api.test/p?b=2&a=1");
  in.request.query = {P("a", "3"), P("", "empty name"), Pair{"off", "x", false, false}, P("sp ace", "x y&z")};
  auto p = Prepare(in);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->url.String(), "https://api.test/p?=empty+name&a=1&a=3&b=2&sp+ace=x+y%26z");

  // An apiKey placed in the query replaces every api_key pair, from both the URL and the list,
  // with the value resolved from the run's secrets.
  ExecuteInput key = Input("GET", "https://api.test/p?api_key=old&x=1");
  key.request.query = {P("api_key", "older")};
  key.request.auth = Auth{"apiKey", "", "", "", "api_key", "{{k}}", "query"};
  key.secrets = {{"k", "new-key"}};
  auto q = Prepare(key);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->url.String(), "https://api.test/p?api_key=new-key&x=1");
  EXPECT_TRUE(q->private_queries.contains("api_key"));
  EXPECT_TRUE(q->secrets.contains("new-key"));
}

TEST(PrepareTest, HeadersAuthenticationAndPrivateTexts) {
  ExecuteInput in = Input("POST");
  // Header names differing only in case collapse to one canonical name, and the later value wins;
  // the bearer auth overrides the user's Authorization, yet the overridden value is still recorded
  // as a secret.
  in.request.headers = {P("x-a", "first"), P("X-A", "second"), P("authorization", "user-set"),
                        P("Cookie", "sid=abc123; theme=dark; flag")};
  in.request.auth = Auth{"bearer", "{{tok}}", "", "", "", "", ""};
  // The token keeps its spaces in the header after "Bearer ", and both the raw and the trimmed
  // forms become secrets; cookie values ("abc123", "dark") are recorded separately.
  in.request.variables = {P("tok", "  bearer-token ")};
  in.request.body = Body{"text", "hello", {}, "", ""};
  auto p = Prepare(in);
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(p->headers.at("X-A"), "second");
  EXPECT_EQ(p->headers.at("Authorization"), "Bearer   bearer-token ");
  EXPECT_EQ(p->headers.at("Content-Type"), "text/plain; charset=utf-8");
  // The four headers are X-A, Authorization, Cookie and the Content-Type that text mode adds.
  EXPECT_EQ(p->headers.size(), 4u);
  EXPECT_TRUE(p->has_body);
  for (const char* s : {"user-set", "  bearer-token ", "bearer-token", "abc123", "dark"}) {
    EXPECT_TRUE(p->secrets.contains(s)) << s;
  }
  EXPECT_FALSE(p->secrets.contains(""));
  EXPECT_EQ(p->private_headers, (std::set<std::string>{"authorization", "cookie"}));

  ExecuteInput basic = Input();
  basic.request.auth = Auth{"basic", "", "user", "pa:ss", "", "", ""};
  auto b = Prepare(basic);
  ASSERT_TRUE(b.has_value());
  // Basic credentials join user and password with one colon before Base64; the password and the
  // encoded text are both secrets.
  std::string credentials = base::Base64Encode("user:pa:ss");
  EXPECT_EQ(b->headers.at("Authorization"), "Basic " + credentials);
  EXPECT_TRUE(b->secrets.contains("pa:ss"));
  EXPECT_TRUE(b->secrets.contains(credentials));

  ExecuteInput typed = Input();
  typed.request.headers = {P("Content-Type", "application/vnd.test+json")};
  typed.request.method = "POST";
  typed.request.body = Body{"json", "{\"a\":1}", {}, "", ""};
  // A user-set Content-Type is kept over the body mode's default.
  EXPECT_EQ(Prepare(typed)->headers.at("Content-Type"), "application/vnd.test+json");
}

// "apiKey", "apikey" and "api-key" are the same authentication type.
TEST(PrepareTest, ApiKeySpellingsAreAlike) {
  for (const char* type : {"apiKey", "apikey", "api-key"}) {
    ExecuteInput in = Input();
    // An empty place puts the key in a header; its lower-cased name becomes a private header.
    in.request.auth = Auth{type, "", "", "", "X-Api-Token", "k-123", ""};
    auto p = Prepare(in);
    ASSERT_TRUE(p.has_value()) << type << ": " << p.error().message;
    EXPECT_EQ(p->headers.at("X-Api-Token"), "k-123");
    EXPECT_TRUE(p->private_headers.contains("x-api-token"));
    EXPECT_TRUE(p->secrets.contains("k-123"));
  }
}

TEST(PrepareTest, BodyModes) {
  ExecuteInput gql = Input("POST");
  gql.request.body = Body{"graphql", "", {}, "query { a(x: \"<b>\") }", ""};
  auto g = Prepare(gql);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->body, R"({"query":"query { a(x: \"\u003cb\u003e\") }","variables":{}})");
  EXPECT_EQ(g->headers.at("Content-Type"), "application/json");
  // Variables are inserted as written inside, with the surrounding spaces gone.
  gql.request.body.variables = R"( {"id": 1} )";
  EXPECT_EQ(Prepare(gql)->body, R"({"query":"query { a(x: \"\u003cb\u003e\") }","variables":{"id": 1}})");

  ExecuteInput form = Input("POST");
  // Form bodies drop disabled pairs and sort by name: "a=%26" before "b=2+3".
  form.request.body = Body{"urlencoded", "", {P("b", "2 3"), P("a", "&"), Pair{"c", "off", false, false}}, "", ""};
  auto f = Prepare(form);
  EXPECT_EQ(f->body, "a=%26&b=2+3");
  EXPECT_EQ(f->headers.at("Content-Type"), "application/x-www-form-urlencoded");

  // An empty text body still counts as a body; the default (empty) mode does not.
  ExecuteInput empty = Input("POST");
  empty.request.body = Body{"text", "", {}, "", ""};
  EXPECT_TRUE(Prepare(empty)->has_body);
  EXPECT_FALSE(Prepare(Input("POST"))->has_body);
}

TEST(UrlTest, RedirectTargetsResolveAgainstTheCurrentUrl) {
  // The base carries "#top": targets without a fragment inherit it, while "//b.test/x#f" keeps its
  // own. Dot segments are removed and a space in a path becomes %20.
  Url base = *CheckedUrl("https://a.test/dir/page?x=1#top");
  struct Case {
    std::string location;
    std::string result;
  };
  for (const Case& c : std::vector<Case>{
           {"/abs", "https://a.test/abs#top"},
           {"rel?y=2", "https://a.test/dir/rel?y=2#top"},
           {"../up", "https://a.test/up#top"},
           {"?only=q", "https://a.test/dir/page?only=q#top"},
           {"//b.test/x#f", "https://b.test/x#f"},
           {"http://c.test:8080/a/./b/../c", "http://c.test:8080/a/c#top"},
           {"/a b", "https://a.test/a%20b#top"},
       }) {
    auto t = CheckedUrl(c.location, &base);
    ASSERT_TRUE(t.has_value()) << c.location;
    EXPECT_EQ(t->String(), c.result);
  }
  EXPECT_FALSE(CheckedUrl("ftp://x.test/", &base).has_value());
  // HostKey adds the scheme's default port (443 for https) and keeps IPv6 brackets.
  EXPECT_EQ(base.HostKey(), "a.test:443");
  EXPECT_EQ(CheckedUrl("http://[::1]:8080/")->HostKey(), "[::1]:8080");
}

TEST(DecodeTest, CharsetParameter) {
  // The charset is lower-cased and unquoted; a missing value, a repeated parameter or an invalid
  // media type yields "".
  for (auto [value, charset] : std::vector<std::pair<std::string, std::string>>{
           {"text/plain; charset=UTF-16", "utf-16"},
           {"text/plain;charset=\"latin-1\"", "latin-1"},
           {"application/json", ""},
           {"text/plain; charset", ""},
           {"text/plain; charset=a; charset=b", ""},
           {"bad type; charset=latin1", ""},
       }) {
    EXPECT_EQ(CharsetOf(value), charset) << value;
  }
  // Without a content type, a UTF-8 BOM is passed through unchanged.
  EXPECT_EQ(DecodeBody("\xEF\xBB\xBFx", ""), "\xEF\xBB\xBFx");
  EXPECT_EQ(DecodeBody("a\xff\xfe" "b", "text/plain"), "a\uFFFDb");
  // The UTF-16LE surrogate pair D83D DE00 decodes to U+1F600; a lone low surrogate becomes U+FFFD.
  EXPECT_EQ(DecodeBody(std::string("\x3d\xd8\x00\xde", 4), "text/plain; charset=utf-16le"), "\U0001F600");
  EXPECT_EQ(DecodeBody(std::string("\x00\xdc", 2), "text/plain; charset=utf-16le"), "\uFFFD");
}

TEST(ProxyTest, ChoiceFromTheEnvironment) {
  std::map<std::string, std::string> env = {
      {"http_proxy", "proxy.test:3128"},
      {"HTTP_PROXY", "http://ignored.test:1"},
      {"HTTPS_PROXY", "http://secure-proxy.test:8080"},
      {"no_proxy", "internal.test, .corp.test, 10.0.0.0/8, api.test:8443, [2001:db8::1]"},
  };
  // Unset names read as "", so an absent variable and an empty one look alike.
  EnvLookup lookup = [&](const char* name) { return env.contains(name) ? env[name] : ""; };
  auto proxy = [&](std::string url) { return ProxyFor(*CheckedUrl(url), lookup); };
  EXPECT_EQ(proxy("http://example.test/"), "http://proxy.test:3128");
  EXPECT_EQ(proxy("https://example.test/"), "http://secure-proxy.test:8080");
  // Loopback addresses and localhost names go direct though no_proxy does not list them.
  for (const char* direct : {"http://127.0.0.1/", "http://127.0.0.2:81/", "http://localhost:9/", "http://[::1]/",
                             "http://app.localhost/", "http://internal.test/", "http://a.internal.test/",
                             "http://x.corp.test/", "http://10.1.2.3/", "https://api.test:8443/",
                             "http://[2001:db8::1]/"}) {
    EXPECT_EQ(proxy(direct), "") << direct;
  }
  EXPECT_EQ(proxy("http://corp.test/"), "http://proxy.test:3128");  // ".corp.test" is subdomains only
  // The "api.test:8443" entry does not cover port 443.
  EXPECT_EQ(proxy("https://api.test/"), "http://secure-proxy.test:8080");
  // "*" in NO_PROXY sends every host direct; the upper-case name is read once the lower-case one
  // is gone.
  env["NO_PROXY"] = "*";
  env.erase("no_proxy");
  EXPECT_EQ(proxy("http://example.test/"), "");
}

}  // namespace
}  // namespace corvane::httprunner
