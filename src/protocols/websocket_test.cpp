// WebSocket runs against the pinned `ws` server of tests/streams on loopback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "base/crypto.h"
#include "protocols/prepare.h"
#include "protocols/protocols.h"
#include "protocols/stream_test_server.h"
#include "protocols/websocket_dial.h"

namespace corvane::protocols {
namespace {

using httprunner::Pair;
using testing::StreamServer;

// Records built field by field: aggregate initialisers that leave members out
// are refused by the strict build.
Pair P(std::string key, std::string value, std::optional<bool> enabled = std::nullopt, bool secret = false) {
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

// A queue of user texts, as the core's job queue would feed it.
class TestQueue : public Outgoing {
 public:
  void Put(std::string text) {
    std::lock_guard lock(mu_);
    texts_.push_back(std::move(text));
    cv_.notify_all();
  }
  bool Take(const base::Context& context, std::string& text) override {
    std::unique_lock lock(mu_);
    while (texts_.empty()) {
      if (context.Done()) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(10));
    }
    text = std::move(texts_.front());
    texts_.pop_front();
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> texts_;
};

class WebSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new StreamServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  Request Ws(const std::string& path) {
    Request r;
    r.id = "ws1";
    r.protocol = "websocket";
    r.url = server_->Url("ws", path);
    return r;
  }
  Result MustRun(const Request& request, const Options& options = {}, const base::Context& context = {}) {
    auto result = protocols::Run(context, request, options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? *result : Result{};
  }
  static StreamServer* server_;
};
StreamServer* WebSocketTest::server_ = nullptr;

std::vector<std::string> Data(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.direction + ":" + e.data);
  return out;
}

TEST_F(WebSocketTest, EchoesFirstAndQueuedTextsAndScrubsThem) {
  Request request = Ws("/echo");
  request.body.text = R"({ "hello" : "{{name}}", "{{key}}": 1 })";
  request.headers = {P("Sec-WebSocket-Protocol", "chat.v1")};
  request.stream.max_messages = 3;
  TestQueue queue;
  Options options;
  options.variables = {{"name", "world"}};
  options.secrets = {{"key", "vault-member-name"}};
  options.outgoing = &queue;
  std::vector<std::string> seen;
  // Each echo brings the next text, so the order of the record is fixed.
  options.on_event = [&](const Event& e) {
    if (e.direction != "received") return;
    seen.push_back(e.data);
    if (seen.size() == 1) queue.Put("second vault-member-name");
    if (seen.size() == 2) queue.Put("third");
  };
  Result result = MustRun(request, options);
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.limited);
  ASSERT_FALSE(result.events.empty());
  EXPECT_EQ(result.events[0].kind, "open");
  EXPECT_EQ(result.events[0].type, "chat.v1");
  const std::string json = R"({"[REDACTED]":1,"hello":"world"})";
  EXPECT_EQ(Data(result.messages), (std::vector<std::string>{"sent:" + json, "received:" + json,
                                                             "sent:second [REDACTED]", "received:second [REDACTED]",
                                                             "sent:third", "received:third"}));
  EXPECT_EQ(result.body, json + "\nsecond [REDACTED]\nthird");
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.protocol, "websocket");
}

TEST_F(WebSocketTest, CloseCodesDecideCompleteAndError) {
  struct Case {
    std::string code;
    bool complete;
    std::string error_part;
  };
  for (const Case& c : {Case{"1000", true, ""}, Case{"1001", true, ""}, Case{"1011", false, "1011"},
                        Case{"none", false, "WebSocket 연결이 끊겼습니다"}}) {
    Result result = MustRun(Ws("/close?code=" + c.code));
    EXPECT_EQ(result.complete, c.complete) << c.code;
    if (c.error_part.empty()) {
      EXPECT_EQ(result.error, "") << c.code;
      ASSERT_FALSE(result.events.empty());
      EXPECT_EQ(result.events.back().kind, "close");
      EXPECT_EQ(result.events.back().data, "연결이 종료됐습니다");
    } else {
      EXPECT_NE(result.error.find(c.error_part), std::string::npos) << c.code << ": " << result.error;
      EXPECT_NE(result.events.back().kind, "close") << c.code;
    }
    EXPECT_EQ(result.body, "bye") << c.code;
  }
}

TEST_F(WebSocketTest, RefusedUpgradeKeepsStatusHeadersAndBodyScrubbed) {
  Request request = Ws("/refuse");
  request.auth = A("bearer", "{{token}}");
  Options options;
  options.secrets = {{"token", "learned-token-77"}};
  Result result = MustRun(request, options);
  EXPECT_EQ(result.status, 403);
  EXPECT_EQ(result.status_text, "403 Forbidden");
  EXPECT_EQ(result.body, "forbidden [REDACTED]");
  bool saw_reason = false;
  for (const auto& h : result.headers) {
    if (h.key == "X-Reason") {
      saw_reason = true;
      EXPECT_EQ(h.value, "[REDACTED]");
    }
  }
  EXPECT_TRUE(saw_reason);
  EXPECT_NE(result.error.find("WebSocket 연결에 실패했습니다"), std::string::npos) << result.error;
  EXPECT_TRUE(result.events.empty());
}

TEST_F(WebSocketTest, BinaryFramesAreBase64OfTheScrubbedBytes) {
  Request request = Ws("/binary?data=a-vault-secret-b");
  request.stream.max_messages = 1;
  Options options;
  options.secrets = {{"s", "vault-secret"}};
  Result result = MustRun(request, options);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0].type, "binary");
  EXPECT_EQ(result.messages[0].encoding, "base64");
  EXPECT_EQ(result.messages[0].data, base::Base64Encode("a-[REDACTED]-b"));
  EXPECT_EQ(result.bytes, 16);
}

TEST_F(WebSocketTest, LimitsStopQuietly) {
  Request request = Ws("/send?n=5");
  request.stream.max_messages = 2;
  Result received = MustRun(request);
  EXPECT_TRUE(received.limited);
  EXPECT_EQ(received.error, "");
  EXPECT_EQ(received.messages.size(), 2u);

  // Sent messages count too: the third text is refused and stops the run.
  Request echo = Ws("/echo");
  echo.stream.max_messages = 2;
  echo.body.text = "one";
  TestQueue queue;
  queue.Put("two");
  queue.Put("three");
  Options options;
  options.outgoing = &queue;
  Result sent = MustRun(echo, options);
  EXPECT_TRUE(sent.limited);
  EXPECT_EQ(sent.error, "");
  std::size_t sent_count = 0;
  for (const auto& m : sent.messages) sent_count += m.direction == "sent";
  EXPECT_EQ(sent_count, 2u);
}

TEST_F(WebSocketTest, MessageSizesAtTheirBounds) {
  Result exact = MustRun([&] {
    Request r = Ws("/size?n=1048576");
    r.stream.max_messages = 1;
    return r;
  }());
  EXPECT_EQ(exact.error, "");
  EXPECT_EQ(exact.bytes, 1048576);
  Result over = MustRun(Ws("/size?n=1048577"));
  EXPECT_NE(over.error, "");
  EXPECT_TRUE(over.messages.empty());

  TestQueue queue;
  queue.Put(std::string(1048577, 'x'));
  Options options;
  options.outgoing = &queue;
  Result refused = MustRun(Ws("/echo"), options);
  EXPECT_EQ(refused.error, "보낼 메시지는 최대 1MB입니다");
  EXPECT_TRUE(refused.messages.empty());
}

TEST_F(WebSocketTest, ReservedHandshakeHeadersAreRefusedBeforeConnecting) {
  Request request;
  request.protocol = "ws";
  request.url = "ws://127.0.0.1:1/";  // nothing listens there
  request.headers = {P("sec-websocket-key", "x")};
  Result result = MustRun(request);
  EXPECT_EQ(result.error, "WebSocket 연결용 자동 헤더는 직접 지정하지 마세요");
}

TEST_F(WebSocketTest, CancelAndDeadlineEndEveryWait) {
  for (std::string path : {"/hang", "/silent"}) {
    base::Context context = base::Context::WithCancel({});
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      context.Cancel();
    });
    auto started = std::chrono::steady_clock::now();
    Result result = MustRun(Ws(path), {}, context);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << path;
    EXPECT_TRUE(result.cancelled) << path;
    EXPECT_EQ(result.error, "") << path;
  }
  Request timed = Ws("/silent");
  timed.stream.duration_ms = 300;
  Result result = MustRun(timed);
  EXPECT_EQ(result.error, "요청 시간이 초과됐습니다");
  EXPECT_FALSE(result.cancelled);
}

TEST_F(WebSocketTest, DialsThroughAConnectProxy) {
  Request request = Ws("/send?n=1");
  Options options;
  Prepared prepared;
  ASSERT_TRUE(Prepare(request, options, prepared));
  auto target = MakeDialTarget(prepared, "http://127.0.0.1:" + std::to_string(server_->port()));
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->proxied);
  Result result;
  EventSink sink(result, prepared.privacy, 1, {});
  auto status = DialAndRun(base::Context::WithTimeout({}, std::chrono::seconds(5)), options, sink, prepared, *target);
  EXPECT_TRUE(status) << (status ? "" : status.error().message);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0].data, "m0");
}

TEST_F(WebSocketTest, TlsIsVerified) {
  // A plain-text server on a wss URL: the TLS handshake fails instead of
  // falling back.
  Request request = Ws("/echo");
  request.url = server_->Url("wss", "/echo");
  Result result = MustRun(request);
  EXPECT_NE(result.error.find("TLS"), std::string::npos) << result.error;
  EXPECT_TRUE(result.events.empty());
}

}  // namespace
}  // namespace corvane::protocols
