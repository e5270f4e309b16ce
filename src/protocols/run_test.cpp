// Preparation, the event sink's limits and the privacy rules, without a
// network: handlers are exercised against real servers in their own tests.
#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "base/utf8.h"
#include "protocols/event_sink.h"
#include "protocols/prepare.h"

namespace corvane::protocols {
namespace {

using httprunner::Pair;

// Records built field by field: aggregate initialisers that leave members out
// are refused by the strict build.
Pair P(std::string key, std::string value, std::optional<bool> enabled = std::nullopt, bool secret = false) {
  // Every member is set, so the strict build accepts it. Leaving `enabled` unset keeps the pair,
  // while false drops it (see "off" below). `secret` marks the value private.
  Pair pair;
  pair.key = std::move(key);
  pair.value = std::move(value);
  pair.enabled = enabled;
  pair.secret = secret;
  return pair;
}

httprunner::Auth A(std::string type, std::string token, std::string username = "", std::string password = "",
                   std::string key = "", std::string value = "", std::string in = "") {
  httprunner::Auth auth;
  auth.type = std::move(type);
  auth.token = std::move(token);
  auth.username = std::move(username);
  auth.password = std::move(password);
  auth.key = std::move(key);
  auth.value = std::move(value);
  auth.in = std::move(in);
  return auth;
}

Request WsRequest(std::string url) {
  Request r;
  r.id = "r1";
  r.protocol = "ws";
  r.url = std::move(url);
  return r;
}

// Returns an empty text when preparation succeeds, so a case that expects "" would mean the
// request passed.
std::string PrepareError(const Request& request, const Options& options = {}) {
  Prepared prepared;
  auto status = Prepare(request, options, prepared);
  return status ? "" : status.error().message;
}

TEST(PrepareTest, RefusesWithTheFirstFailingRule) {
  struct Case {
    const char* name;
    std::function<void(Request&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"http url for ws", [](Request& r) { r.url = "http://127.0.0.1/"; }, "WebSocket 주소는 ws:// 또는 wss://로 시작해야 합니다"},
      {"ws url for sse", [](Request& r) { r.protocol = "SSE"; }, "SSE 주소는 http:// 또는 https://로 시작해야 합니다"},
      {"http url for grpc", [](Request& r) { r.protocol = "grpc"; }, "gRPC 주소는 grpc:// 또는 grpcs://로 시작해야 합니다"},
      {"unknown protocol", [](Request& r) { r.protocol = "mqtt"; }, "지원하지 않는 프로토콜입니다"},
      {"user info", [](Request& r) { r.url = "ws://user:pw@127.0.0.1/"; }, "전체 요청 주소를 입력하고 인증 정보는 인증 항목에 넣으세요"},
      {"no host", [](Request& r) { r.url = "/path"; }, "전체 요청 주소를 입력하고 인증 정보는 인증 항목에 넣으세요"},
      {"long url", [](Request& r) { r.url = "ws://h/" + std::string(20'000, 'a'); }, "요청 주소가 너무 깁니다"},
      {"missing variables name the last",
       [](Request& r) { r.url = "ws://{{ host }}/{{path}}"; }, "변수 값을 입력하세요: path"},
      {"reference left over", [](Request& r) { r.url = "ws://h/{{loop}}"; }, "변수 치환 형식이나 크기를 확인하세요"},
      {"value over 1MB", [](Request& r) { r.body.text = std::string(1'048'577, 'x'); }, "요청 값은 최대 1MB입니다"},
      {"bad header name", [](Request& r) { r.headers = {P("a b", "v")}; }, "헤더 이름과 값을 확인하세요"},
      {"line feed in header", [](Request& r) { r.headers = {P("X-A", "v\nw")}; }, "헤더 이름과 값을 확인하세요"},
      {"too many pairs", [](Request& r) { r.query.assign(2001, P("a", "b")); }, "헤더/매개변수 목록이 너무 큽니다"},
      {"basic with line feed", [](Request& r) { r.auth = A("Basic", "", "a\n"); }, "Basic 인증 정보를 확인하세요"},
      {"empty bearer", [](Request& r) { r.auth.type = "bearer"; }, "Bearer 토큰을 확인하세요"},
      {"api key without name", [](Request& r) { r.auth = A("apiKey", "", "", "", "", "v"); }, "API 키를 확인하세요"},
      {"api key header name", [](Request& r) { r.auth = A("api-key", "", "", "", "a:b", "v"); }, "API 키 헤더 이름을 확인하세요"},
      {"unknown auth", [](Request& r) { r.auth.type = "digest"; }, "지원하지 않는 인증 방식입니다"},
      {"timeout too long", [](Request& r) { r.settings.timeout = 300'001; }, "제한 시간은 1~300000ms입니다"},
      {"negative timeout", [](Request& r) { r.settings.timeout = -1; }, "제한 시간은 1~300000ms입니다"},
      {"duration too long", [](Request& r) { r.stream.duration_ms = 300'001; }, "스트림 시간은 최대 300000ms입니다"},
      {"too many messages", [](Request& r) { r.stream.max_messages = 1001; }, "메시지 수는 1~1000개입니다"},
  };
  // "host" resolves, even when written as "{{ host }}" with spaces, so only "path" is missing.
  // "loop" resolves to its own reference, so substitution leaves a reference behind.
  Options options;
  options.variables = {{"host", "127.0.0.1"}, {"loop", "{{loop}}"}};
  for (const auto& c : cases) {
    // A fresh valid request per case, so only that case's edit can make preparation fail.
    Request request = WsRequest("ws://127.0.0.1:1/");
    c.edit(request);
    EXPECT_EQ(PrepareError(request, options), c.message) << c.name;
  }
}

TEST(PrepareTest, BuildsUrlHeadersAuthAndLimits) {
  // The URL holds a fragment and an access_token query value. Both are checked below: the fragment
  // is dropped and the token becomes private.
  Request request = WsRequest("wss://{{host}}/p?b=2&access_token=abc#frag");
  request.query = {P("a", "{{v}}"), P("off", "x", false), P("hidden", "s3cr3t-q", std::nullopt, true)};
  request.headers = {P("x-trace", "1"), P("X-TRACE", "2"), P("x-api-key", "key-value-1")};
  request.auth = A("APIKEY", "", "", "", "api_key", "query-key-1", "query");
  request.variables = {P("v", "one two"), P("pw", "var-secret-1", std::nullopt, true)};
  request.stream = {.max_messages = 0, .duration_ms = 5000};
  request.settings.timeout = 60000;
  Options options;
  options.variables = {{"host", "example.test"}};
  options.secrets = {{"__kiv_private_0", "vault-value-1"}};
  Prepared p;
  ASSERT_TRUE(Prepare(request, options, p));
  // The URL's own query, the enabled query pairs and the query API key end up in name order (a,
  // access_token, api_key, b, hidden). "one two" is form-encoded as "one+two", and the disabled
  // "off" pair is gone.
  EXPECT_EQ(p.url.WithoutFragment(), "wss://example.test/p?a=one+two&access_token=abc&api_key=query-key-1&b=2&hidden=s3cr3t-q");
  EXPECT_FALSE(p.url.fragment.has_value());
  // Both X-Trace headers are kept, in order, under the canonical spelling, and x-api-key is the
  // third.
  ASSERT_EQ(p.headers.size(), 3u);
  EXPECT_EQ(p.headers[0], (std::pair<std::string, std::string>{"X-Trace", "1"}));
  EXPECT_EQ(p.headers[1], (std::pair<std::string, std::string>{"X-Trace", "2"}));
  // With duration_ms 5000 and timeout 60000 both set, the prepared timeout is the 5000 ms
  // duration.
  EXPECT_EQ(p.timeout, std::chrono::milliseconds(5000));
  // max_messages 0 reads as the default of 100.
  EXPECT_EQ(p.max_messages, 100u);
  // Private values come from six sources: the URL's access_token, the query API key, the secret
  // query pair, options.secrets, the secret variable and the x-api-key header value.
  for (const char* value : {"abc", "query-key-1", "s3cr3t-q", "vault-value-1", "var-secret-1", "key-value-1"}) {
    EXPECT_TRUE(p.privacy.values().contains(value)) << value;
  }
  // Url replaces only the private query values. a and b keep their values and the host stays
  // readable.
  EXPECT_EQ(p.privacy.Url(p.url.WithoutFragment()),
            "wss://example.test/p?a=one+two&access_token=[REDACTED]&api_key=[REDACTED]&b=2&hidden=[REDACTED]");
}

TEST(PrepareTest, AuthorizationHeaderFromBasicAndBearer) {
  Request request = WsRequest("ws://127.0.0.1/");
  request.headers = {P("authorization", "old")};
  request.auth = A("basic", "", "a:b", "pa55word");
  Prepared p;
  ASSERT_TRUE(Prepare(request, {}, p));
  ASSERT_EQ(p.headers.size(), 1u);
  // The auth header replaces the user's own "authorization" entry, so there is still one header.
  // The username holds a colon, and it goes into the credentials as written.
  EXPECT_EQ(p.headers[0].second, "Basic YTpiOnBhNTV3b3Jk");
  // The Basic password is registered as private, so it is replaced even in the middle of other
  // text.
  EXPECT_EQ(p.privacy.Text("x pa55word y"), "x [REDACTED] y");

  // The same request is reused with Bearer auth. The token replaces the header again and is
  // private as a whole text.
  request.auth = A("Bearer", "tok-123456");
  Prepared q;
  ASSERT_TRUE(Prepare(request, {}, q));
  EXPECT_EQ(q.headers[0].second, "Bearer tok-123456");
  EXPECT_EQ(q.privacy.Text("tok-123456"), "[REDACTED]");
}

TEST(PrepareTest, GrpcMethodFromThePathWhenEmpty) {
  // With grpc.method empty, the method is taken from the URL path without its leading slash.
  Request request = WsRequest("grpc://127.0.0.1:5/pkg.Svc/Call");
  request.protocol = "gRPC";
  Prepared p;
  ASSERT_TRUE(Prepare(request, {}, p));
  EXPECT_EQ(p.grpc_method, "pkg.Svc/Call");
  EXPECT_EQ(p.protocol, "grpc");
}

// The privacy state is sealed with one private value before any sink is built, because Seal must
// follow the last AddValue.
struct SinkFixture : ::testing::Test {
  Result result;
  Prepared prepared;
  std::vector<Event> seen;
  void SetUp() override {
    prepared.privacy.AddValue("vault-secret-9");
    prepared.privacy.Seal();
  }
  EventSink Sink(std::size_t max_messages) {
    // Each event the sink records is copied into `seen`, so the tests can compare what the
    // callback was told with what the result keeps.
    return EventSink(result, prepared.privacy, max_messages, [this](const Event& e) { seen.push_back(e); });
  }
};

// With a limit of 3 messages, the third received message is recorded and told, but Emit returns
// false and sets limited. The fourth is neither recorded nor told, so `seen` holds open plus three
// messages. bytes counts only the three one-byte payloads that were accepted.
TEST_F(SinkFixture, TheLastAllowedMessageIsRecordedAndStopsTheRun) {
  EventSink sink = Sink(3);
  EXPECT_TRUE(sink.Emit({.kind = "open"}));
  EXPECT_TRUE(sink.Emit({.kind = "message", .direction = Direction::kReceived, .data = "1"}));
  EXPECT_TRUE(sink.Emit({.kind = "message", .direction = Direction::kReceived, .data = "2"}));
  EXPECT_FALSE(sink.Emit({.kind = "message", .direction = Direction::kReceived, .data = "3"}));
  EXPECT_TRUE(result.limited);
  EXPECT_EQ(result.messages.size(), 3u);
  EXPECT_FALSE(sink.Emit({.kind = "message", .direction = Direction::kReceived, .data = "4"}));
  EXPECT_EQ(result.messages.size(), 3u);
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(result.bytes, 3);
}

// The sent byte budget admits exactly kMaxPayloadBytes, and one more byte is refused and marks the
// run limited. The flag is reset so the count check below stands on its own. Here the second sent
// message, which reaches the limit of 2, still returns true, and only the next send and Emit are
// refused.
TEST_F(SinkFixture, SentMessagesAndBytesAreBounded) {
  EventSink sink = Sink(2);
  EXPECT_TRUE(sink.CanSend(kMaxPayloadBytes));
  EXPECT_FALSE(sink.CanSend(kMaxPayloadBytes + 1));
  EXPECT_TRUE(result.limited);
  result.limited = false;
  EXPECT_TRUE(sink.Emit({.kind = "message", .direction = Direction::kSent, .data = "a"}));
  EXPECT_TRUE(sink.Emit({.kind = "message", .direction = Direction::kSent, .data = "b"}));
  EXPECT_FALSE(sink.CanSend(1));
  EXPECT_FALSE(sink.Emit({.kind = "message", .direction = Direction::kSent, .data = "c"}));
}

// big plus "y" fills the received budget exactly and is accepted. "z" would pass it and is
// refused, and bytes stays at the limit instead of the limit plus one.
TEST_F(SinkFixture, ReceivedBytesAreBoundedExactly) {
  EventSink sink = Sink(1000);
  std::string big(kMaxPayloadBytes - 1, 'x');
  EXPECT_TRUE(sink.Emit({.kind = "message", .direction = Direction::kReceived, .data = big}));
  EXPECT_TRUE(sink.Emit({.kind = "message", .direction = Direction::kReceived, .data = "y"}));
  EXPECT_FALSE(sink.Emit({.kind = "message", .direction = Direction::kReceived, .data = "z"}));
  EXPECT_TRUE(result.limited);
  EXPECT_EQ(result.bytes, static_cast<std::int64_t>(kMaxPayloadBytes));
}

// Non-message events have their own cap. With max_messages 1, 22 open events are accepted and the
// 23rd is refused.
TEST_F(SinkFixture, EventCountIsBounded) {
  EventSink sink = Sink(1);
  for (int i = 0; i < 22; ++i) EXPECT_TRUE(sink.Emit({.kind = "open"})) << i;
  EXPECT_FALSE(sink.Emit({.kind = "open"}));
  EXPECT_EQ(result.events.size(), 22u);
}

// JSON data is rewritten compactly with members in name order, and the number text 1.50 is kept as
// written. A member name equal to the private value is replaced. The value under "token" is
// replaced because its name is a private field name. type is replaced whole and id in part.
TEST_F(SinkFixture, ScrubsDataNamesHeadersAndJsonMemberNames) {
  EventSink sink = Sink(10);
  ASSERT_TRUE(sink.Emit({.kind = "message",
                         .direction = Direction::kReceived,
                         .type = "vault-secret-9",
                         .data = R"({ "b" : 1.50, "token": "t", "vault-secret-9": "x", "a": ["vault-secret-9!"] })",
                         .id = "id vault-secret-9"}));
  const Event& e = result.events.back();
  EXPECT_EQ(e.data, R"({"[REDACTED]":"x","a":["[REDACTED]!"],"b":1.50,"token":"[REDACTED]"})");
  EXPECT_EQ(e.type, "[REDACTED]");
  EXPECT_EQ(e.id, "id [REDACTED]");
  EXPECT_EQ(e.direction, "received");
  EXPECT_TRUE(e.at.ends_with("Z"));

  // The invalid byte 0xFF becomes U+FFFD (EF BF BD) before the private text is replaced.
  ASSERT_TRUE(sink.Emit({.kind = "message", .direction = Direction::kReceived, .data = "bad \xff vault-secret-9"}));
  EXPECT_EQ(result.events.back().data, "bad \xEF\xBF\xBD [REDACTED]");

  // Types change from event to event (SSE event names): each is scrubbed as
  // it stands, private or not, repeated or not.
  const std::pair<const char*, const char*> types[] = {
      {"a vault-secret-9", "a [REDACTED]"}, {"a vault-secret-9", "a [REDACTED]"}, {"tick", "tick"},
      {"tick", "tick"}, {"", ""}, {"vault-secret-9", "[REDACTED]"}, {"tick", "tick"}};
  for (const auto& [type, shown] : types) {
    ASSERT_TRUE(sink.Emit({.kind = "event", .direction = Direction::kReceived, .type = type, .data = "d"}));
    EXPECT_EQ(result.events.back().type, shown) << type;
    // These events carry no id, so the recorded id stays empty every time.
    EXPECT_EQ(result.events.back().id, "");
  }

  // Headers come back in name order with their names as given. Set_Cookie is not canonicalised and
  // still counts as private. A's value is hidden because it is a private text, and the other three
  // because their names are private.
  sink.SetHeaders({{"X-Api-Key", "k"}, {"Set_Cookie", "c"}, {"A", "vault-secret-9"}, {"Proxy-Authorization", "p"}},
                  EventSink::HeaderPart::kHeaders);
  std::vector<httprunner::Header> want = {
      {"A", "[REDACTED]"}, {"Proxy-Authorization", "[REDACTED]"}, {"Set_Cookie", "[REDACTED]"}, {"X-Api-Key", "[REDACTED]"}};
  EXPECT_EQ(result.headers, want);
}

// A default Result still writes all four lists as arrays, and its empty error and method are left
// out.
TEST(ResultJsonTest, ListsAreNeverNullAndEmptyFieldsAreLeftOut) {
  Result result;
  base::Json json = ToJson(result);
  for (const char* key : {"headers", "trailers", "messages", "events"}) EXPECT_TRUE(json.Get(key).IsArray()) << key;
  EXPECT_FALSE(json.Has("error"));
  EXPECT_FALSE(json.Has("method"));
  base::Json event = ToJson([] {
    Event e;
    e.kind = "event";
    e.retry = 3000;
    e.at = "t";
    return e;
  }());
  // Members are written in name order. The empty direction, type, data, encoding and id are left
  // out, and retry is kept because it is not zero.
  EXPECT_EQ(base::WriteJson(event), R"({"at":"t","kind":"event","retry":3000})");
}

// A job's entries share nodes between events; every entry must still read,
// write and measure exactly as the event's own JSON form with clipped data.
TEST(EventEntriesTest, EachEntryIsTheEventsJsonWithClippedData) {
  // Every event gets the same `at`, so only the fields under test change.
  auto event = [](std::string kind, std::string direction, std::string type, std::string data,
                  std::string encoding = "", std::string id = "", std::int64_t retry = 0) {
    Event e;
    e.kind = std::move(kind);
    e.direction = std::move(direction);
    e.type = std::move(type);
    e.data = std::move(data);
    e.encoding = std::move(encoding);
    e.id = std::move(id);
    e.retry = retry;
    e.at = "2026-01-02T03:04:05.5Z";
    return e;
  };
  // The events cover empty fields, JSON-looking data that needs escaping, a base64 payload,
  // repeated types, a cut inside a multi-byte character, an id with a retry, a 100-character type
  // and non-ASCII data.
  std::vector<Event> events = {
      event("open", "", "chat.v1", ""),
      event("message", "received", "text", "hello"),
      event("message", "sent", "text", R"({"a":"<&>"})"),
      event("message", "received", "binary", "aGk=", "base64"),
      event("message", "received", "text", "again"),
      // Cut inside a three-byte character: the clip repairs it.
      event("message", "received", "text", "abc가나다"),
      event("event", "received", "message", "x", "", "7", 3000),
      event("event", "received", std::string(100, 'n'), "long type"),
      event("close", "", "", "연결이 종료됐습니다"),
  };
  // More distinct types than the shared cache keeps.
  for (int i = 0; i < 40; ++i) events.push_back(event("event", "received", "t" + std::to_string(i % 20), "d"));

  // With 8 bytes of data kept, "hello" passes unchanged while longer data is clipped.
  EventEntries entries(8);
  for (const Event& e : events) {
    Event clipped = e;
    // The expected entry clips data only when it is longer than max_data, the same rule Entry
    // follows.
    if (clipped.data.size() > 8) clipped.data = base::ClipWithMarker(clipped.data, 8);
    const base::Json want = ToJson(clipped);
    const base::Json got = entries.Entry(e);
    EXPECT_EQ(got, want) << base::WriteJson(want);
    EXPECT_EQ(base::WriteJson(got), base::WriteJson(want));
    // The size must equal the written length, so a shared node counts in full in every entry that
    // uses it.
    EXPECT_EQ(got.JsonSize(), base::WriteJson(want).size());
  }
  // After the whole stream has gone through the shared cache, a repeated event still reads its own
  // data.
  EXPECT_EQ(entries.Entry(events[1]).Get("data").AsString(), "hello");
  // "abc가나다" is 12 bytes. Cutting at 8 keeps "abc가" (6 bytes) and two bytes of "나"; that partial
  // character becomes U+FFFD, and the marker follows.
  EXPECT_EQ(entries.Entry(events[5]).Get("data").AsString(), "abc가\xEF\xBF\xBD" + std::string(base::kClipMarker));
}

TEST(RequestJsonTest, ReadsStreamAndGrpcMembers) {
  // Members are read by their camelCase names: protoFiles, maxMessages and durationMs.
  auto json = base::ReadJson(R"({"id":"r","protocol":"grpc","url":"grpc://h","method":"POST",
    "grpc":{"method":"a.B/C","protoFiles":["protos/a.proto"]},"stream":{"maxMessages":5,"durationMs":10},
    "settings":{"timeout":7}})");
  ASSERT_TRUE(json);
  Request r = RequestFromJson(*json);
  EXPECT_EQ(r.grpc.method, "a.B/C");
  EXPECT_EQ(r.grpc.proto_files, std::vector<std::string>{"protos/a.proto"});
  EXPECT_EQ(r.stream.max_messages, 5);
  EXPECT_EQ(r.stream.duration_ms, 10);
  EXPECT_EQ(r.settings.timeout, 7);
  // The top-level method is read for every protocol, though only SSE uses it.
  EXPECT_EQ(r.method, "POST");
}

}  // namespace
}  // namespace corvane::protocols
