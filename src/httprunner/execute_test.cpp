// Execute against a real HTTP server on loopback (tests/servers/http_server.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/crypto.h"
#include "base/json_reader.h"
#include "base/version.h"
#include "httprunner/httprunner.h"
#include "httprunner/test_server.h"

namespace corvane::httprunner {
namespace {

using base::Json;
using testing::TestServer;
using namespace std::chrono_literals;

// Both spellings of each variable are cleared, so no proxy setting from the machine running the
// tests can steer loopback requests.
constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "no_proxy",   "NO_PROXY",   "all_proxy",   "ALL_PROXY"};

class ExecuteTest : public ::testing::Test {
 protected:
  // A single server process serves the whole suite. It starts before the first test and is deleted
  // after the last one.
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Proxy settings of the machine must not steer these requests.
  void SetUp() override {
    // Clearing in TearDown as well undoes the proxy test's setenv calls, so later tests in the
    // same process go direct.
    for (const char* name : kProxyVariables) unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kProxyVariables) unsetenv(name);
  }

  // Builds a request that has only an id, a method and a URL. Everything else stays at its
  // default, so body mode, auth and timeout come from the ExecuteInput defaults.
  static ExecuteInput Input(std::string method, std::string url) {
    ExecuteInput in;
    in.request.id = "req-1";
    in.request.method = std::move(method);
    in.request.url = std::move(url);
    return in;
  }

  // A failed Execute is recorded as a test failure with its message, and an empty Result is
  // returned, so the test's later expectations fail instead of crashing.
  static Result Run(const ExecuteInput& in, const base::Context& ctx = {}) {
    auto r = Execute(ctx, in);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : Result{};
  }

  // Parses private_body, the unscrubbed text, because the scrubbed body may have private parts
  // replaced. A parse failure shows at most the first 200 bytes.
  static Json BodyJson(const Result& r) {
    auto j = base::ReadJson(r.private_body);
    EXPECT_TRUE(j.has_value()) << r.private_body.substr(0, 200);
    return j ? *j : Json();
  }

  static TestServer* server_;
};

TestServer* ExecuteTest::server_ = nullptr;

// A single GET exercises every part of the result at once: status, headers, body forms, checks,
// extraction and the JSON view.
TEST_F(ExecuteTest, GetWithChecksAndExtractionFillsTheResult) {
  ExecuteInput in = Input("GET", server_->Url("/json"));
  in.request.tests = {
      {"status", "", "", Json(200), {}, {}},
      {"jsonEquals", "id is 7", "$.id", Json(7), {}, {}},
      // Body numbers compare by their literal text: 1.50 is not 1.5.
      {"jsonEquals", "", "$.price", Json(1.5), {}, {}},
      {"jsonExists", "", "$.tags[1]", {}, {}, {}},
      {"contains", "", "", Json("corvane"), {}, {}},
      {"duration", "", "", {}, Json("60000"), {}},
  };
  // "$.missing" matches nothing, so it adds no entry at all instead of an empty one.
  in.request.extract = {{"$.name", "name", {}}, {"$.tags", "tags", {}}, {"$.missing", "missing", {}}};
  Result r = Run(in);

  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.status_text, "OK");
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.request_id, "req-1");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, server_->Url("/json"));
  // bytes counts the unscrubbed body. Nothing here is private, so body equals private_body and
  // body_base64 decodes to the same bytes.
  EXPECT_EQ(r.bytes, static_cast<std::int64_t>(r.private_body.size()));
  EXPECT_EQ(r.body, r.private_body);
  EXPECT_EQ(base::Base64Decode(r.body_base64), r.private_body);
  EXPECT_FALSE(r.redacted);
  EXPECT_TRUE(r.started_at.ends_with("Z"));
  EXPECT_GT(r.duration, 0);
  // 36 characters is the length of the textual UUID form used for ids.
  EXPECT_EQ(r.id.size(), 36u);

  ASSERT_EQ(r.tests.size(), 6u);
  std::vector<bool> passed;
  for (const auto& t : r.tests) passed.push_back(t.passed);
  // Only the third check fails: the body writes the price as 1.50, and its literal text differs
  // from that of the expected 1.5.
  EXPECT_EQ(passed, (std::vector<bool>{true, true, false, true, true, true}));
  EXPECT_EQ(r.tests[0].name, "status");
  EXPECT_EQ(r.tests[1].name, "id is 7");
  // The recorded actual value keeps the literal text from the body.
  EXPECT_EQ(base::WriteJson(r.tests[2].actual), "1.50");

  EXPECT_EQ(r.extracted.at("name"), "corvane");
  EXPECT_EQ(r.extracted.at("tags"), R"(["a","b"])");
  EXPECT_FALSE(r.extracted.contains("missing"));
  EXPECT_EQ(r.extracted_preview.at("tags"), R"(["a","b"])");

  // The JSON view leaves out error when it is empty and redacted when it is false, and never
  // carries the unscrubbed private body.
  Json json = ToJson(r);
  EXPECT_TRUE(json.Get("headers").IsArray());
  EXPECT_EQ(json.Get("extracted").Get("name").AsString(), "corvane");
  EXPECT_FALSE(json.Has("error"));
  EXPECT_FALSE(json.Has("redacted"));
  EXPECT_FALSE(json.Has("privateBody"));
}

TEST_F(ExecuteTest, ResponseHeadersAreSortedByName) {
  Result r = Run(Input("GET", server_->Url("/headers-order")));
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.key);
  ASSERT_FALSE(names.empty());
  // Byte order puts "A" before "B", whatever order the server sent them in.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  auto a = std::find(names.begin(), names.end(), "A");
  auto b = std::find(names.begin(), names.end(), "B");
  ASSERT_NE(a, names.end());
  EXPECT_LT(a, b);
}

// The echo reports the client port of the connection. Equal ports for two separate Execute calls
// mean the second request reused the first one's connection.
TEST_F(ExecuteTest, SequentialRequestsReuseOneConnection) {
  Json first = BodyJson(Run(Input("GET", server_->Url("/echo"))));
  Json second = BodyJson(Run(Input("GET", server_->Url("/echo"))));
  // The server reports each connection's client port.
  EXPECT_EQ(first.Get("clientPort"), second.Get("clientPort"));
}

TEST_F(ExecuteTest, EveryMethodReachesTheServerWithItsBody) {
  struct Case {
    const char* method;
    const char* mode;
    // With no body, GET, DELETE and OPTIONS send no Content-Length, while POST sends "0".
    const char* sent_length;  // Content-Length the server saw; "" for none
  };
  for (Case c : {Case{"GET", "none", ""}, Case{"POST", "none", "0"}, Case{"POST", "text", "5"},
                 Case{"PUT", "json", "5"}, Case{"PATCH", "text", "5"}, Case{"DELETE", "none", ""},
                 Case{"DELETE", "text", "5"}, Case{"OPTIONS", "none", ""}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.mode);
    ExecuteInput in = Input(c.method, server_->Url("/echo"));
    // JSON mode needs "[1,2]" because Prepare refuses a body that is not JSON. Both bodies are
    // five bytes, which matches the expected lengths.
    in.request.body = Body{c.mode, std::string(c.mode) == "json" ? "[1,2]" : "hello", {}, "", ""};
    Json echo = BodyJson(Run(in));
    EXPECT_EQ(echo.Get("method").AsString(), c.method);
    EXPECT_EQ(echo.Get("headers").Get("content-length").AsString(), c.sent_length);
    // Every request identifies itself as program name and version joined by a slash.
    EXPECT_EQ(echo.Get("headers").Get("user-agent").AsString(),
              std::string(base::kProgramName) + "/" + std::string(base::kProgramVersion));
    // The request must not ask the server to confirm before the body is sent.
    EXPECT_FALSE(echo.Get("headers").Has("expect"));
    if (std::string(c.mode) == "none") {
      EXPECT_FALSE(echo.Get("headers").Has("content-type"));
    }
  }
  ExecuteInput head = Input("HEAD", server_->Url("/json"));
  // A 2000 ms limit instead of the 30000 ms default keeps a stalled HEAD from holding the test for
  // long. A HEAD answer carries no body, so bytes is 0.
  head.request.settings.timeout = 2000;
  Result r = Run(head);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.bytes, 0);
}

TEST_F(ExecuteTest, ConcurrentExecutionsShareTheTransport) {
  std::vector<std::thread> threads;
  // The vector is sized before the threads start, so each thread writes only its own slot and no
  // reallocation can move the others.
  std::vector<Result> results(6);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      // Odd indices use the first loopback address and even ones the second, so the shared
      // transport serves two hosts at once.
      results[i] = *Execute({}, Input("GET", (i % 2 ? server_->Url("/slow?ms=50&chunks=6")
                                                    : server_->Url2("/slow?ms=50&chunks=6"))));
    });
  }
  for (auto& t : threads) t.join();
  for (const Result& r : results) {
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.body, "xxxxxx");
  }
  // Six transfers of about 300 ms each, side by side.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST_F(ExecuteTest, RedirectMethodAndBodyRulesAcrossHosts) {
  struct Case {
    int code;
    const char* method;
    bool body_kept;
  };
  // 301, 302 and 303 turn the POST into a GET and drop its body and Content-Type. 307 and 308 keep
  // the method, the body and its type.
  for (Case c : {Case{301, "GET", false}, Case{302, "GET", false}, Case{303, "GET", false}, Case{307, "POST", true},
                 Case{308, "POST", true}}) {
    SCOPED_TRACE(c.code);
    std::string target = server_->Url2("/echo");
    ExecuteInput in = Input("POST", server_->Url("/redirect?code=" + std::to_string(c.code) + "&to=" + target));
    in.request.body.mode = "json";
    in.request.body.text = R"({"a":1})";
    Result r = Run(in);
    ASSERT_EQ(r.status, 200) << r.error;
    Json echo = BodyJson(r);
    EXPECT_EQ(echo.Get("method").AsString(), c.method);
    EXPECT_EQ(echo.Get("body").AsString(), c.body_kept ? R"({"a":1})" : "");
    EXPECT_EQ(echo.Get("headers").Has("content-type"), c.body_kept);
    EXPECT_NE(r.url.find("&to=http%3A%2F%2F127.0.0.2%3A"), std::string::npos) << r.url;
  }
}

// Once a redirect leaves the host, every header that carries private content is dropped, while
// plain headers still travel.
TEST_F(ExecuteTest, RedirectToAnotherHostDropsEverythingPrivate) {
  auto make = [](std::string url) {
    ExecuteInput in = Input("GET", std::move(url));
    // The bearer token and one header value both expand to this secret, so both must be treated as
    // private.
    in.secrets = {{"vaultToken", "s3cr3t-vault-value"}};
    in.request.auth = Auth{"bearer", "{{vaultToken}}", "", "", "", "", ""};
    in.request.headers = {
        {"X-Auth-Token", "plain-looking", {}, false},       // a private-looking name
        {"X-Forward", "v={{vaultToken}}", {}, false},       // a value holding a private text
        {"Cookie", "sid=abcdef", {}, false},
        {"X-Plain", "hello", {}, false},
    };
    return in;
  };
  // Url2 is on a different loopback address, so the redirect goes to another host.
  std::string other_host = server_->Url2("/echo");
  Json moved = BodyJson(Run(make(server_->Url("/redirect?code=302&to=" + other_host))));
  Json headers = moved.Get("headers");
  // Authorization, a header with a private-looking name, a header whose value contains a secret,
  // and Cookie are all gone. X-Plain remains.
  EXPECT_FALSE(headers.Has("authorization"));
  EXPECT_FALSE(headers.Has("x-auth-token"));
  EXPECT_FALSE(headers.Has("x-forward"));
  EXPECT_FALSE(headers.Has("cookie"));
  EXPECT_EQ(headers.Get("x-plain").AsString(), "hello");

  // The same redirect within one host keeps them.
  Json same = BodyJson(Run(make(server_->Url("/redirect?code=302&to=/echo"))));
  // Within one host, the secrets reach the server expanded.
  EXPECT_EQ(same.Get("headers").Get("authorization").AsString(), "Bearer s3cr3t-vault-value");
  EXPECT_EQ(same.Get("headers").Get("x-auth-token").AsString(), "plain-looking");
  EXPECT_EQ(same.Get("headers").Get("x-forward").AsString(), "v=s3cr3t-vault-value");
}

TEST_F(ExecuteTest, RedirectLimitAndPolicy) {
  // Twenty redirects are allowed: /chain/20 ends with a 200 and no error.
  Result twenty = Run(Input("GET", server_->Url("/chain/20")));
  EXPECT_EQ(twenty.status, 200);
  EXPECT_EQ(twenty.error, "");

  // The twenty-first redirect ends the exchange with an error and status 0, and the checks do not
  // run.
  Result too_many = Run(Input("GET", server_->Url("/chain/21")));
  EXPECT_EQ(too_many.error, "리디렉션 횟수가 너무 많습니다.");
  EXPECT_EQ(too_many.status, 0);
  EXPECT_TRUE(too_many.tests.empty());

  ExecuteInput stay = Input("GET", server_->Url("/redirect?code=302&to=/echo"));
  // With following turned off, the 302 itself is the result, with its Location header and its own
  // body.
  stay.request.settings.follow_redirects = false;
  Result kept = Run(stay);
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.status_text, "Found");
  EXPECT_TRUE(std::any_of(kept.headers.begin(), kept.headers.end(),
                          [](const Header& h) { return h.key == "Location" && h.value == "/echo"; }));
  EXPECT_EQ(kept.body, "moved");

  // A redirect to a scheme other than HTTP or HTTPS ends with the generic failure text instead of
  // being followed.
  Result ftp = Run(Input("GET", server_->Url("/redirect?code=302&to=ftp://127.0.0.1/x")));
  EXPECT_EQ(ftp.error, "요청을 완료하지 못했습니다. 주소와 네트워크 연결을 확인하세요.");
}

TEST_F(ExecuteTest, GzipAndChunkedBodiesAreDecoded) {
  ExecuteInput gz = Input("GET", server_->Url("/gzip"));
  gz.request.tests = {{"jsonEquals", "", "$.compressed", Json(true), {}, {}}};
  Result r = Run(gz);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.tests.at(0).passed);
  // bytes counts the decoded body, not the compressed bytes on the wire.
  EXPECT_EQ(r.bytes, static_cast<std::int64_t>(r.private_body.size()));

  // Decoded also when the request names the encoding itself.
  gz.request.headers = {{"Accept-Encoding", "gzip", {}, false}};
  // Setting Accept-Encoding by hand still leaves the response decoded before the checks see it.
  EXPECT_TRUE(Run(gz).tests.at(0).passed);

  ExecuteInput chunked = Input("GET", server_->Url("/chunked"));
  // The extraction reads the third element of the array reassembled from the chunked body.
  chunked.request.extract = {{"$.chunks[2]", "third", {}}};
  Result c = Run(chunked);
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.extracted.at("third"), "3");
}

TEST_F(ExecuteTest, DeadlineAndCancelEndASlowTransferPromptly) {
  // 100 chunks 100 ms apart take about 10 s, far beyond the 300 ms limit.
  ExecuteInput slow = Input("GET", server_->Url("/slow?ms=100&chunks=100"));
  slow.request.settings.timeout = 300;
  auto start = std::chrono::steady_clock::now();
  Result timed_out = Run(slow);
  EXPECT_EQ(timed_out.error, "요청 제한 시간을 초과했습니다.");
  // The status survives the timeout because the headers arrived before it, while the partial body
  // is discarded.
  EXPECT_EQ(timed_out.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(timed_out.body.empty());

  // Timeout 0 falls back to the 30000 ms default, so only the cancel can end this transfer early.
  slow.request.settings.timeout = 0;
  base::Context ctx = base::Context::WithCancel({});
  // The thread holds a copy of ctx, and cancelling that copy ends the Run given ctx, as the
  // expectation requires.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(300ms);
    ctx.Cancel();
  });
  start = std::chrono::steady_clock::now();
  Result cancelled = Run(slow, ctx);
  canceller.join();
  EXPECT_EQ(cancelled.error, "요청을 취소했습니다.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(ExecuteTest, BodyBoundIsTenMebibytes) {
  // 10 << 20 is 10485760 bytes, exactly 10 MiB.
  constexpr std::int64_t kLimit = 10 << 20;
  ExecuteInput exact = Input("GET", server_->Url("/size?n=" + std::to_string(kLimit)));
  exact.request.tests = {{"status", "", "", Json(200), {}, {}}};
  std::int64_t last_progress = 0, declared = 0;
  exact.progress = [&](std::int64_t received, std::int64_t total) {
    last_progress = received;
    declared = total;
    // The observer throws on every call, yet the exchange completes, so an observer failure does
    // not abort the transfer.
    throw std::runtime_error("observers may fail");
  };
  Result kept = Run(exact);
  EXPECT_EQ(kept.error, "");
  EXPECT_EQ(kept.bytes, kLimit);
  EXPECT_EQ(static_cast<std::int64_t>(kept.body.size()), kLimit);
  // The last report equals the full size, and the total passed along also equals the declared
  // length of 10485760.
  EXPECT_EQ(last_progress, kLimit);
  EXPECT_EQ(declared, kLimit);
  EXPECT_EQ(kept.tests.size(), 1u);

  // One byte over the limit, and the body is refused.
  ExecuteInput over = Input("GET", server_->Url("/size?n=" + std::to_string(kLimit + 1)));
  over.request.tests = exact.request.tests;
  Result refused = Run(over);
  EXPECT_EQ(refused.error, "응답이 최대 크기 10MiB를 초과했습니다.");
  EXPECT_EQ(refused.status, 200);
  // Reading stops once the limit is passed, so bytes exceeds 10485760. The body is dropped and the
  // checks do not run, though the status is kept.
  EXPECT_GT(refused.bytes, kLimit);
  EXPECT_TRUE(refused.body.empty());
  EXPECT_TRUE(refused.tests.empty());
}

TEST_F(ExecuteTest, DeclaredCharsetsAreDecoded) {
  struct Case {
    const char* hex;
    const char* content_type;
    const char* text;
  };
  // Each case gives the bytes the server sends, in hex, with the Content-Type it declares, and the
  // text the body must decode to.
  for (Case c : {
           Case{"636166e9", "text/plain; charset=latin-1", "caf\u00e9"},
           Case{"636166e9", "text/plain; charset=ISO-8859-1", "caf\u00e9"},
           Case{"fffe4100", "text/plain; charset=utf-16", "A"},
           Case{"410042", "text/plain; charset=utf-16", "A\uFFFD"},
           Case{"00410042", "text/plain; charset=utf-16be", "AB"},
           Case{"feff00410042", "text/plain; charset=\"utf-16le\"", "AB"},
           Case{"41ff42", "text/plain", "A\uFFFDB"},
       }) {
    SCOPED_TRACE(c.hex);
    std::string ct;
    // Spaces, semicolons and double quotes are percent-escaped, so the content type survives as a
    // single query value.
    for (char ch : std::string(c.content_type)) ct += ch == ' ' ? "%20" : ch == ';' ? "%3B" : ch == '"' ? "%22" : std::string(1, ch);
    Result r = Run(Input("GET", server_->Url(std::string("/bytes?hex=") + c.hex + "&ct=" + ct)));
    EXPECT_EQ(r.body, c.text);
    // content_type reports the header exactly as the server sent it, quotes included.
    EXPECT_EQ(r.content_type, c.content_type);
  }
}

TEST_F(ExecuteTest, HundredThousandLevelsOfJsonDoNotCrash) {
  ExecuteInput deep = Input("GET", server_->Url("/deep?n=100000"));
  deep.request.tests = {{"jsonExists", "", "$[0][0][0]", {}, {}, {}}, {"contains", "", "", Json("[[[["), {}, {}}};
  deep.request.extract = {{"$[0]", "inner", {}}};
  Result r = Run(deep);
  EXPECT_EQ(r.error, "");
  // The response is 200000 bytes for n = 100000, two bytes per level.
  EXPECT_EQ(r.bytes, 200000);
  ASSERT_EQ(r.tests.size(), 2u);
  EXPECT_TRUE(r.tests[0].passed);
  EXPECT_TRUE(r.tests[1].passed);
  // Too deep to scrub: shown with the deep part left out.
  EXPECT_TRUE(r.redacted);
  EXPECT_NE(r.body.find("[내용 생략]"), std::string::npos);
  EXPECT_TRUE(r.extracted.contains("inner"));
}

TEST_F(ExecuteTest, ProxyFromEnvironmentIsUsedButNeverForLoopback) {
  // The test server acts as the proxy, and no_proxy names an unrelated host, so it exempts none of
  // the hosts used here.
  setenv("http_proxy", server_->Url("").c_str(), 1);
  setenv("no_proxy", "other.invalid", 1);
  // A name that is never resolved here: the proxy answers for it.
  Json proxied = BodyJson(Run(Input("GET", "http://corvane-proxy-check.invalid/path?q=1")));
  EXPECT_EQ(proxied.Get("proxied").AsString(), "http://corvane-proxy-check.invalid/path?q=1");

  // Both the second loopback address and localhost reach the server directly, shown by the plain
  // path as the target, even though no_proxy does not list them.
  Json direct = BodyJson(Run(Input("GET", server_->Url2("/echo"))));
  EXPECT_EQ(direct.Get("target").AsString(), "/echo");
  Json localhost = BodyJson(Run(Input("GET", "http://localhost:" + std::to_string(server_->port()) + "/echo")));
  EXPECT_EQ(localhost.Get("target").AsString(), "/echo");
}

TEST_F(ExecuteTest, TlsCertificatesAreVerified) {
  // The certificate check fails for this server, so the handshake ends with the generic failure,
  // status 0 and no headers.
  TestServer tls({"--tls"});
  Result r = Run(Input("GET", "https://127.0.0.1:" + std::to_string(tls.port()) + "/json"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "요청을 완료하지 못했습니다. 주소와 네트워크 연결을 확인하세요.");
  EXPECT_TRUE(r.headers.empty());
}

// A Host header names the virtual host; an empty one leaves the URL's host,
// and one that names no host fails at sending, as a recorded result.
TEST_F(ExecuteTest, HostHeaderNamesTheVirtualHost) {
  struct Case {
    std::string value;
    std::string sent;  // the Host the server saw; empty: the exchange failed
  };
  for (const Case& c : std::vector<Case>{
           {"virtual.example", "virtual.example"},
           {"virtual.example:8443", "virtual.example:8443"},
           {"", "127.0.0.1:" + std::to_string(server_->port())},
           {"bad host", ""},
           {"user@virtual.example", ""},
           {"virtual.example/path", ""},
       }) {
    SCOPED_TRACE(c.value);
    ExecuteInput in = Input("GET", server_->Url("/echo"));
    in.request.headers = {{"host", c.value, {}, false}};
    Result r = Run(in);
    if (c.sent.empty()) {
      EXPECT_EQ(r.error, "요청을 완료하지 못했습니다. 주소와 네트워크 연결을 확인하세요.");
      EXPECT_EQ(r.status, 0);
      // A failure at sending still gives a recorded Result with an id, not an error from Execute.
      EXPECT_EQ(r.id.size(), 36u);
    } else {
      EXPECT_EQ(r.error, "");
      EXPECT_EQ(BodyJson(r).Get("host").AsString(), c.sent);
    }
  }
}

// The server sees the prepared headers and a length that is the body's.
TEST_F(ExecuteTest, OnlyPreparedHeadersAndTheRealLengthAreSent) {
  // If the hand-written Content-Length of 100 were sent, the server would wait for 98 bytes that
  // never come until the 3000 ms timeout. Finishing under 2 s shows the real length of 2 was sent
  // instead.
  ExecuteInput post = Input("POST", server_->Url("/echo"));
  post.request.body = Body{"json", "{}", {}, "", ""};
  post.request.headers = {{"Content-Length", "100", {}, false}};
  post.request.settings.timeout = 3000;
  auto start = std::chrono::steady_clock::now();
  Result r = Run(post);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_EQ(r.error, "");
  Json echo = BodyJson(r);
  EXPECT_EQ(echo.Get("headers").Get("content-length").AsString(), "2");
  EXPECT_EQ(echo.Get("body").AsString(), "{}");
  // No Accept header is added on the requester's behalf.
  EXPECT_FALSE(echo.Get("headers").Has("accept"));

  ExecuteInput get = Input("GET", server_->Url("/echo"));
  get.request.headers = {{"Content-Length", "5", {}, false}, {"Accept", "application/json", {}, false}};
  get.request.settings.timeout = 3000;
  Json got = BodyJson(Run(get));
  // A GET without a body drops the hand-written Content-Length, while other headers such as Accept
  // pass through.
  EXPECT_FALSE(got.Get("headers").Has("content-length"));
  EXPECT_EQ(got.Get("headers").Get("accept").AsString(), "application/json");
}

TEST_F(ExecuteTest, PrivateValuesAreScrubbedFromTheResult) {
  // The secret lands in the URL path through a variable. access_token is a private-looking query
  // name, and plain is not.
  ExecuteInput in = Input("POST", server_->Url("/echo/{{token}}?access_token=abc&plain=1"));
  in.secrets = {{"token", "tok-0123456789"}};
  in.request.auth = Auth{"bearer", "{{token}}", "", "", "", "", ""};
  in.request.body = Body{"json", R"({"password":"pw-1","note":"tok-0123456789"})", {}, "", ""};
  in.request.tests = {{"contains", "echoes tok-0123456789", "", Json("tok-0123456789"), {}, {}}};
  Result r = Run(in);
  // In the URL, both the expanded secret and the private query value are replaced, and the plain
  // query value stays.
  EXPECT_EQ(r.url, server_->Url("/echo/[REDACTED]?access_token=[REDACTED]&plain=1"));
  EXPECT_EQ(r.body.find("tok-0123456789"), std::string::npos);
  // private_body keeps the real text for checks, and the check passes against it even though its
  // name and expected value are scrubbed.
  EXPECT_NE(r.private_body.find("tok-0123456789"), std::string::npos);
  EXPECT_TRUE(r.redacted);
  EXPECT_EQ(r.tests.at(0).name, "echoes [REDACTED]");
  EXPECT_TRUE(r.tests.at(0).passed);
  EXPECT_EQ(r.tests.at(0).expected, Json("[REDACTED]"));
  EXPECT_EQ(base::WriteJson(ToJson(r)).find("tok-0123456789"), std::string::npos);
}

// A server answers with a template naming a vault secret; once extracted it
// must go out as the literal text, not as that secret.
TEST_F(ExecuteTest, ExtractedValuesAreNeverExpandedAgain) {
  // The server returns these bytes as JSON whose token field holds template text.
  ExecuteInput first = Input("GET", server_->Url("/bytes?hex=7b22746f6b656e223a227b7b7661756c747d7d227d&ct=application/json"));
  first.request.extract = {{"$.token", "token", {}}};
  Result r = Run(first);
  ASSERT_EQ(r.extracted.at("token"), "{{vault}}");

  ExecuteInput second = Input("GET", server_->Url("/echo"));
  second.secrets = {{"vault", "the-vault-secret"}};
  // The extracted text becomes a run value, and run values are taken literally, so the template
  // inside it is never expanded with the vault secret.
  second.run_values = r.extracted;
  second.request.headers = {{"X-Token", "{{token}}", {}, false}};
  Json echo = BodyJson(Run(second));
  EXPECT_EQ(echo.Get("headers").Get("x-token").AsString(), "{{vault}}");
}

TEST_F(ExecuteTest, FailuresBeforeSendingAreErrors) {
  // The method must be upper case, so this fails before anything is sent and Execute itself
  // returns the error.
  auto r = Execute({}, Input("get", server_->Url("/echo")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "HTTP 메서드를 확인하세요");

  ExecuteInput bad_check = Input("GET", server_->Url("/echo"));
  // An unknown check kind is refused before sending as well.
  bad_check.request.tests = {{"nope", "", "", {}, {}, {}}};
  auto c = Execute({}, bad_check);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message, "검사 종류를 확인하세요");

  // Nothing listens on port 1. The refusal happens after sending started, so it is recorded in the
  // Result with status 0.
  Result refused = Run(Input("GET", "http://127.0.0.1:1/"));
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.error, "요청을 완료하지 못했습니다. 주소와 네트워크 연결을 확인하세요.");
}

}  // namespace
}  // namespace corvane::httprunner
