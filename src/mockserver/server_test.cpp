// The mock server over real loopback connections: libcurl for the answers a
// client sees, a raw keep-alive client where framing and closing matter.
#include "mockserver/mockserver.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "mockserver/test_documents.h"
#include "server/test_client.h"

namespace corvane::mockserver {
namespace {

using namespace std::chrono_literals;
using base::Json;
using server::testing::RawClient;
using testing::Example;
using testing::MockDocument;
using testing::MockRequest;

// Headers are keyed by lower-cased name, so tests can look up "allow" whatever case the server
// sends. A repeated header keeps its last value.
struct Answer {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// Returning size * count tells libcurl every byte was taken; any other value would abort the
// transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// libcurl calls this once per header line, including the status line and the closing blank line.
// These have no colon and are skipped. For example, "Allow: DELETE, GET\r\n" stores "allow" as
// "DELETE, GET".
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* sink) {
  std::string_view line(data, size * count);
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // The cast to unsigned char keeps tolower from getting a negative value for bytes above 127.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    (*static_cast<std::map<std::string, std::string>*>(sink))[name] = std::string(value);
  }
  return size * count;
}

// One call through `curl`, whose connection is kept between calls.
Answer Fetch(CURL* curl, const std::string& url, const std::string& method, const std::string& header = "",
             const std::string& body = "") {
  Answer answer;
  // Resetting clears the previous call's options but keeps open connections. Calls on one handle
  // therefore reuse the same keep-alive connection.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Any proxy set in the environment is bypassed, so calls go straight to the loopback server.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  // HEAD goes through NOBODY so curl expects no body after the head. A custom "HEAD" request would
  // make curl wait for Content-Length bytes that never come.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // The method text is sent as given, so the lower-case "get" case reaches the server unchanged.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!body.empty()) {
    // libcurl does not copy POSTFIELDS, so body must live until curl_easy_perform returns; as a
    // parameter, it does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  // At most one extra header line is sent. The list is freed only after the transfer, at the end
  // of this function.
  curl_slist* headers = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  CURLcode code = curl_easy_perform(curl);
  // EXPECT rather than ASSERT, because this function returns a value, and the failed call still
  // yields an Answer.
  EXPECT_EQ(code, CURLE_OK) << method << " " << url << ": " << curl_easy_strerror(code);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  return answer;
}

// Chunk sizes in chunked encoding are hex. For example, 1048577 bytes becomes "100001".
std::string HexOf(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// Each owner gets its own easy handle, freed at scope end. The threads in
// CountsParallelCallsExactly each make one, because a handle must not be used by two threads at
// once.
struct Curl {
  CURL* handle = curl_easy_init();
  ~Curl() { curl_easy_cleanup(handle); }
};

// Ten requests, so ten routes. They include a templated path beside a literal one, bodiless
// statuses 204 and 304, a percent-encoded path, a request with no examples, and saved 404 and 101
// answers.
Json ShopDocument() {
  return MockDocument(
      {
          MockRequest("GET", "{{base}}/users/{{id}}", {{"200", R"({"id":1})", "application/json"}}),
          MockRequest("DELETE", "/users/:id", {{"204", "never sent"}}),
          MockRequest("GET", "/users/me", {{"default", "me"}}),
          MockRequest("POST", "/users", {{"201", R"({"created":true})", "application/json"}}),
          MockRequest("HEAD", "/ping", {{"200", "pong"}}),
          MockRequest("GET", "/only-get"),
          MockRequest("GET", "/cached", {{"304", "stale"}}),
          MockRequest("GET", "/files/a%20b/caf%C3%A9", {{"200", "file"}}),
          MockRequest("GET", "/gone", {{"404", "gone"}}),
          MockRequest("GET", "/upgrade", {{"101", "no"}}),
      },
      {{"base", "https://api.example.com"}});
}

// Port 0 by default. On failure it records the error message and returns null, so the caller's
// ASSERT_TRUE ends the test.
std::unique_ptr<Server> MustStart(const Json& document, long long port = 0) {
  auto server = Server::Start(document, port);
  EXPECT_TRUE(server) << (server ? "" : server.error().message);
  return server ? std::move(*server) : nullptr;
}

int PortOf(const Server& server) { return std::stoi(server.url().substr(server.url().rfind(':') + 1)); }

TEST(MockServerTest, AnswersEachCallByTheRules) {
  auto server = MustStart(ShopDocument());
  ASSERT_TRUE(server);
  // kNone marks OPTIONS calls: Handle answers them with 204 and moves only the requests counter.
  enum class Counted { kMatched, kNotFound, kRejected, kNone };
  struct Case {
    std::string method;
    std::string target;
    std::string header;
    std::string body;
    long status;
    std::string answer;
    std::string allow = "";
    Counted counted = Counted::kMatched;
  };
  const std::string kNoMethod = "이 경로에 저장된 HTTP 메서드가 없습니다";
  // Allow lists each method of the routes whose pattern matched, sorted and without duplicates.
  // PUT /users/42 matches the GET template and DELETE /users/:id, giving "DELETE, GET". GET /gone
  // counts as matched, because its 404 is a saved example, not a miss.
  const Case cases[] = {
      {"GET", "/users/me", "", "", 200, "me"},  // the literal route wins, though saved later
      {"GET", "/users/42?page=2", "", "", 200, R"({"id":1})"},
      {"DELETE", "/users/42", "", "", 204, ""},
      {"POST", "/users", "Content-Type: application/json", "{}", 201, R"({"created":true})"},
      {"PUT", "/users/42", "", "", 405, kNoMethod, "DELETE, GET", Counted::kRejected},
      {"get", "/users/me", "", "", 405, kNoMethod, "DELETE, GET", Counted::kRejected},  // methods match exactly
      {"HEAD", "/only-get", "", "", 405, "", "GET", Counted::kRejected},
      {"HEAD", "/ping", "", "", 200, ""},
      {"GET", "/ping", "", "", 405, kNoMethod, "HEAD", Counted::kRejected},
      {"GET", "/nowhere", "", "", 404, "404 page not found", "", Counted::kNotFound},
      {"OPTIONS", "/users/42", "", "", 204, "", "", Counted::kNone},
      {"OPTIONS", "/nowhere", "Access-Control-Request-Method: PUT", "", 204, "", "", Counted::kNone},
      {"OPTIONS", "/nowhere", "", "", 204, "", "", Counted::kNone},
      {"GET", "/cached", "", "", 304, ""},
      {"GET", "/files/a%20b/caf%C3%A9", "", "", 200, "file"},
      {"GET", "/gone", "", "", 404, "gone"},
      {"GET", "/upgrade", "", "", 200, "Corvane mock response\n"},
  };
  Curl curl;
  Stats expected;
  // Every case runs over the one curl handle, so the CORS and nosniff headers are checked on
  // refusals, 404s and 204s alike.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Answer answer = Fetch(curl.handle, server->url() + c.target, c.method, c.header, c.body);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    EXPECT_EQ(answer.headers["allow"], c.allow);
    EXPECT_EQ(answer.headers["access-control-allow-origin"], "*");
    EXPECT_EQ(answer.headers["access-control-allow-methods"], "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
    EXPECT_EQ(answer.headers["access-control-allow-headers"], "*");
    EXPECT_EQ(answer.headers["access-control-max-age"], "600");
    EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff");
    ++expected.requests;
    switch (c.counted) {
      case Counted::kMatched: ++expected.matched; break;
      case Counted::kNotFound: ++expected.not_found; break;
      case Counted::kRejected: ++expected.rejected; break;
      case Counted::kNone: break;
    }
  }
  // Two more matched calls check the JSON content type and HEAD's Content-Length. That length is
  // 4, the length of "pong", though no body is sent. These two calls are the +2 below.
  Answer json = Fetch(curl.handle, server->url() + "/users/7", "GET");
  EXPECT_EQ(json.headers["content-type"], "application/json");
  Answer head = Fetch(curl.handle, server->url() + "/ping", "HEAD");
  EXPECT_EQ(head.headers["content-length"], "4");

  Stats stats = server->GetStats();
  EXPECT_EQ(stats.requests, expected.requests + 2);
  EXPECT_EQ(stats.matched, expected.matched + 2);
  EXPECT_EQ(stats.not_found, expected.not_found);
  EXPECT_EQ(stats.rejected, expected.rejected);
  EXPECT_EQ(stats.routes, 10u);
  Json record = stats.ToJson();
  EXPECT_EQ(record.Get("notFound").AsNumber(), static_cast<double>(expected.not_found));
  EXPECT_EQ(record.Get("routes").AsNumber(), 10);
  // The startedAt format gives 19 characters of date and time plus "Z", so 20.
  EXPECT_EQ(record.Get("startedAt").AsString().size(), 20u) << record.Get("startedAt").AsString();
}

// Three requests on one raw connection. The 304 for /cached and the 204 for DELETE must carry no
// bytes, though their saved examples have bodies. The last answer, "me", shows the framing stayed
// in step.
TEST(MockServerTest, BodilessAnswersKeepTheConnectionUsable) {
  auto server = MustStart(ShopDocument());
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", PortOf(*server));
  ASSERT_TRUE(client.connected());
  // A body sent with 204 or 304 would be read as the start of the next answer.
  for (std::string_view target : {"/cached", "/users/1", "/users/me"}) {
    std::string method = target == "/users/1" ? "DELETE" : "GET";
    ASSERT_TRUE(client.Send(method + " " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto answer = client.Read();
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->body, target == "/users/me" ? "me" : "") << target;
  }
  // No bytes beyond the three parsed answers may remain.
  EXPECT_TRUE(client.received.empty()) << client.received;
}

// A body declared over the limit and a chunked body over the limit must each get 413 and a closed
// connection. A body of exactly the limit must be read and the connection kept.
TEST(MockServerTest, RefusesBodiesOverOneMegabyteAndClosesTheConnection) {
  auto server = MustStart(ShopDocument());
  ASSERT_TRUE(server);
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  // Body bytes that would read as requests if the connection went on.
  const std::string smuggled = "GET /users/me HTTP/1.1\r\nHost: t\r\n\r\n";
  std::string big;
  while (big.size() < 2 * kLimit) big += smuggled;
  // One chunk one byte past the limit, then the end chunk and a smuggled request that must never
  // be answered.
  std::string chunked_over = std::string(kLimit + 1, 'a');
  struct Case {
    std::string what;
    std::string request;
  };
  const Case cases[] = {
      {"declared 2 MB", "POST /users HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big.size()) +
                            "\r\n\r\n" + big},
      {"chunked past 1 MB", "POST /users HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                HexOf(chunked_over.size()) + "\r\n" + chunked_over + "\r\n0\r\n\r\n" + smuggled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stats before = server->GetStats();
    RawClient client("127.0.0.1", PortOf(*server));
    ASSERT_TRUE(client.connected());
    // The result is ignored: the server may close after reading part of the body, and the rest of
    // the write can fail.
    client.Send(c.request);  // the server may stop reading early
    auto answer = client.Read(10s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(answer->body, "요청 본문은 최대 1MB입니다");
    // Refusal sets "Connection: close", so the server ends the connection after the 413.
    EXPECT_TRUE(client.WaitClosed(10s));
    Stats after = server->GetStats();
    // Each refusal adds one to rejected, and the smuggled requests add nothing to matched.
    EXPECT_EQ(after.rejected, before.rejected + 1);
    EXPECT_EQ(after.matched, before.matched);
  }

  // Exactly 1 MiB is read, dropped, and the connection goes on.
  RawClient client("127.0.0.1", PortOf(*server));
  ASSERT_TRUE(client.connected());
  // Exactly kLimit bytes count as a complete body. The bytes after it are parsed as the next
  // request, so two answers come back in order: 201, then "me".
  ASSERT_TRUE(client.Send("POST /users HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(kLimit) + "\r\n\r\n" +
                          std::string(kLimit, 'b') + smuggled));
  auto created = client.Read(10s);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  auto next = client.Read(10s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "me");
}

TEST(MockServerTest, MatchesALongPathSegment) {
  auto server = MustStart(ShopDocument());
  ASSERT_TRUE(server);
  // About 61,500 bytes of request head, under the 65536-byte header limit in ServerOptions. This
  // shows the /users/{{id}} route still matches a long segment.
  std::string id(60 * 1024, 'x');
  RawClient client("127.0.0.1", PortOf(*server));
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("GET /users/" + id + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  auto answer = client.Read(10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"id":1})");
}

TEST(MockServerTest, ListensOnTheChosenLoopbackPortOnly) {
  auto first = MustStart(ShopDocument());
  ASSERT_TRUE(first);
  int port = PortOf(*first);
  EXPECT_GT(port, 0);
  EXPECT_EQ(first->url(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(RawClient("::1", port).connected());

  // The port is still held by first, so a second Start fails while binding, and its message
  // carries the prefix.
  auto taken = Server::Start(ShopDocument(), port);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().message.starts_with("모의 서버 포트를 열지 못했습니다: ")) << taken.error().message;

  // These are the two values just outside 0..65535; Start refuses them before binding.
  for (long long bad : {-1LL, 65536LL}) {
    auto refused = Server::Start(ShopDocument(), bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "포트는 0~65535 사이여야 합니다");
  }
  Json invalid = ShopDocument().With("schema", 2);
  auto not_valid = Server::Start(invalid, 0);
  ASSERT_FALSE(not_valid);
  // The test compares against Validate's own message rather than fixed text.
  EXPECT_EQ(not_valid.error().message, model::Validate(invalid).error().message);
}

TEST(MockServerTest, CountsParallelCallsExactly) {
  auto server = MustStart(ShopDocument());
  ASSERT_TRUE(server);
  constexpr int kThreads = 4;
  constexpr int kCalls = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      Curl curl;
      // Odd i call /users/me (matched) and even i call /nope (not found). Even i runs 0..24, 13
      // calls per thread, so 4 × 13 = 52 not found and 48 matched. The atomic counters must match
      // exactly.
      for (int i = 0; i < kCalls; ++i) Fetch(curl.handle, server->url() + (i % 2 ? "/users/me" : "/nope"), "GET");
    });
  }
  for (auto& thread : threads) thread.join();
  Stats stats = server->GetStats();
  EXPECT_EQ(stats.requests, static_cast<std::uint64_t>(kThreads * kCalls));
  EXPECT_EQ(stats.matched + stats.not_found, stats.requests);
  EXPECT_EQ(stats.not_found, static_cast<std::uint64_t>(kThreads * ((kCalls + 1) / 2)));
}

TEST(MockServerTest, CloseStopsServingAndMayBeRepeated) {
  auto server = MustStart(ShopDocument());
  ASSERT_TRUE(server);
  int port = PortOf(*server);
  RawClient idle("127.0.0.1", port);
  ASSERT_TRUE(idle.connected());
  auto context = base::Context::WithTimeout(base::Context::Background(), 5s);
  auto started = std::chrono::steady_clock::now();
  // With a 5 s deadline the grace is clamped to what is left, at most kWriteTimeout. With only an
  // idle connection open, Close must still return within the deadline.
  EXPECT_TRUE(server->Close(context));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(idle.WaitClosed(5s));
  // The listening socket is closed, so a new connection is refused.
  EXPECT_FALSE(RawClient("127.0.0.1", port).connected());
  auto ended = base::Context::WithCancel(base::Context::Background());
  ended.Cancel();
  // After the first Close the server is already gone. A second Close, even with a cancelled
  // context, returns Ok at once.
  EXPECT_TRUE(server->Close(ended));
}

}  // namespace
}  // namespace corvane::mockserver
