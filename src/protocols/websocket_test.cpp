// WebSocket runs against the pinned `ws` server of tests/streams on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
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

// A WebSocket server that completes one handshake and then never reads, with
// a receive buffer so small that a client's megabyte write cannot drain: the
// write stays blocked until something else ends it.
class StalledServer {
 public:
  StalledServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("stalled server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StalledServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head.push_back(c);
    std::string key;
    std::size_t at = head.find("Sec-WebSocket-Key: ");
    if (at != std::string::npos) key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
    std::string accept = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    ::SHA1(reinterpret_cast<const unsigned char*>(accept.data()), accept.size(), digest);
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) +
                         "\r\n\r\n";
    [[maybe_unused]] ssize_t n = ::write(fd, answer.data(), answer.size());
    connection_ = fd;  // held open, never read again, until the server goes
  }

  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(WebSocketTest, CancelEndsAWriteBlockedOnAStalledServer) {
  // A cancel must end the blocked write at once, not at the write's own time
  // limit (5 s).
  StalledServer stalled;
  Request request = Ws("/");
  request.url = "ws://127.0.0.1:" + std::to_string(stalled.port()) + "/stall";
  // Four megabytes, the whole budget of a run: more than the kernel's largest
  // send buffer, so whatever it grows to, a write blocks.
  request.body.text = std::string(kMaxMessageBytes, 'a');
  TestQueue queue;
  for (char c : {'b', 'c', 'd'}) queue.Put(std::string(kMaxMessageBytes, c));
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int sent = 0;
  Options options;
  options.outgoing = &queue;
  options.on_event = [&](const Event& event) {
    std::lock_guard lock(mu);
    open = open || event.kind == "open";
    sent += event.direction == "sent";
    cv.notify_all();
  };
  base::Context context = base::Context::WithCancel({});
  std::optional<base::Result<Result>> outcome;
  std::thread run([&] { outcome = protocols::Run(context, request, options); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; }));
  }
  // The write is under way (or about to be): cancelling at any point of it
  // must end the run promptly.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto cancelled_at = std::chrono::steady_clock::now();
  context.Cancel();
  run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(2));
  {
    std::lock_guard lock(mu);
    EXPECT_LT(sent, 4) << "the stalled socket took every text";
  }
  ASSERT_TRUE(outcome && *outcome) << (outcome && !*outcome ? (*outcome).error().message : "no result");
  EXPECT_TRUE((*outcome)->cancelled);
  EXPECT_EQ((*outcome)->error, "");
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
