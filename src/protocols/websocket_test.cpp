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
#include <regex>
#include <stdexcept>
#include <thread>

#include "base/crypto.h"
#include "protocols/clock.h"
#include "protocols/event_sink.h"
#include "protocols/prepare.h"
#include "protocols/protocols.h"
#include "protocols/stream_test_server.h"
#include "protocols/websocket_dial.h"
#include "protocols/websocket_frames.h"

namespace corvane::protocols {
namespace {

using httprunner::Pair;
using testing::StreamServer;

// Records built field by field: aggregate initialisers that leave members out
// are refused by the strict build.
Pair P(std::string key, std::string value, std::optional<bool> enabled = std::nullopt, bool secret = false) {
  // An omitted `enabled` stays std::nullopt, which is distinct from an explicit false. `secret`
  // defaults to false.
  Pair pair;
  pair.key = std::move(key);
  pair.value = std::move(value);
  pair.enabled = enabled;
  pair.secret = secret;
  return pair;
}

httprunner::Auth A(std::string type, std::string token, std::string username = "", std::string password = "",
                   std::string key = "", std::string value = "", std::string in = "") {
  // Only the type and token must be given. Every other field defaults to an empty string, so
  // A("bearer", "{{token}}") leaves the basic and key fields empty.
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
  // Notifies while holding the lock, so a Take blocked on cv_ wakes and finds the text. Texts
  // leave in the order they were put.
  void Put(std::string text) {
    std::lock_guard lock(mu_);
    texts_.push_back(std::move(text));
    cv_.notify_all();
  }
  // Returns false only when the queue is empty and the context is done. A text queued before a
  // cancel is still handed out.
  bool Take(const base::Context& context, std::string& text) override {
    std::unique_lock lock(mu_);
    while (texts_.empty()) {
      if (context.Done()) return false;
      // A timed wait, because a cancel never notifies cv_. Done() is only polled, so this bounds
      // how late a cancel is seen to about 10 ms.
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
  // One StreamServer is shared by every test in the suite. It is created before the first test and
  // deleted after the last.
  static void SetUpTestSuite() { server_ = new StreamServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A minimal websocket request to the shared server. Tests then override the url, body, headers
  // or limits.
  Request Ws(const std::string& path) {
    Request r;
    r.id = "ws1";
    r.protocol = "websocket";
    r.url = server_->Url("ws", path);
    return r;
  }
  // A failed Run records a test failure with its message and returns an empty Result, so the test
  // goes on. A run that fails at the WebSocket level, such as a refused upgrade, still succeeds
  // here and reports through Result::error.
  Result MustRun(const Request& request, const Options& options = {}, const base::Context& context = {}) {
    auto result = protocols::Run(context, request, options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? *result : Result{};
  }
  static StreamServer* server_;
};
StreamServer* WebSocketTest::server_ = nullptr;

// Flattens events to "direction:data", e.g. a received "m0" becomes "received:m0", so a whole
// message sequence compares in one EXPECT_EQ.
std::vector<std::string> Data(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.direction + ":" + e.data);
  return out;
}

// {{name}} is filled from variables and {{key}} from secrets before sending. The recorded JSON is
// compacted, and the secret is replaced by [REDACTED] in both directions, including in the queued
// text. The expectation also shows the substituted key moved first.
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
    // Each follow-up text is queued only after the previous echo arrives, so sends and echoes
    // strictly alternate.
    if (seen.size() == 1) queue.Put("second vault-member-name");
    if (seen.size() == 2) queue.Put("third");
  };
  Result result = MustRun(request, options);
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.limited);
  ASSERT_FALSE(result.events.empty());
  EXPECT_EQ(result.events[0].kind, "open");
  // The open event's type is expected to carry the subprotocol asked for in
  // Sec-WebSocket-Protocol.
  EXPECT_EQ(result.events[0].type, "chat.v1");
  const std::string json = R"({"[REDACTED]":1,"hello":"world"})";
  EXPECT_EQ(Data(result.messages), (std::vector<std::string>{"sent:" + json, "received:" + json,
                                                             "sent:second [REDACTED]", "received:second [REDACTED]",
                                                             "sent:third", "received:third"}));
  // The body joins the received texts with newlines, redacted as in the message record.
  EXPECT_EQ(result.body, json + "\nsecond [REDACTED]\nthird");
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.protocol, "websocket");
}

// 1000 and 1001 end a complete run with a close event last. 1011 ends it incomplete with the code
// in the error. "none" drops the connection without a close frame and expects the disconnection
// text. In every case the body holds the server's last text, "bye".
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

// The bearer token comes from a secret, so the server's echo of it, in X-Reason and in the body,
// is redacted. A refused upgrade keeps the status, headers and body but records no events.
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

// Redaction runs on the raw bytes before Base64, so the data is the encoding of "a-[REDACTED]-b".
// bytes counts the 16 bytes of "a-vault-secret-b" as received, before redaction.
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

// /send?n=5 with a limit of 2 records exactly 2 messages and ends as limited with no error.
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
  // One body text plus two queued texts against a limit of 2: only two sent messages are recorded.
  Result sent = MustRun(echo, options);
  EXPECT_TRUE(sent.limited);
  EXPECT_EQ(sent.error, "");
  std::size_t sent_count = 0;
  for (const auto& m : sent.messages) sent_count += m.direction == "sent";
  EXPECT_EQ(sent_count, 2u);
}

// 1048576 bytes is accepted and counted in bytes. One byte more fails the run with no message
// recorded.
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

  // Outgoing texts have the same bound. A queued text of 1048577 bytes is refused with the size
  // error and is never recorded.
  TestQueue queue;
  queue.Put(std::string(1048577, 'x'));
  Options options;
  options.outgoing = &queue;
  Result refused = MustRun(Ws("/echo"), options);
  EXPECT_EQ(refused.error, "보낼 메시지는 최대 1MB입니다");
  EXPECT_TRUE(refused.messages.empty());
}

// A reserved handshake header is refused even in lower case. Nothing listens at the URL, so the
// expected error can only come from the check made before dialling.
TEST_F(WebSocketTest, ReservedHandshakeHeadersAreRefusedBeforeConnecting) {
  Request request;
  request.protocol = "ws";
  request.url = "ws://127.0.0.1:1/";  // nothing listens there
  request.headers = {P("sec-websocket-key", "x")};
  Result result = MustRun(request);
  EXPECT_EQ(result.error, "WebSocket 연결용 자동 헤더는 직접 지정하지 마세요");
}

// /hang and /silent each leave the client waiting. A cancel after 200 ms must end the run within 3
// s, marked cancelled and with no error.
TEST_F(WebSocketTest, CancelAndDeadlineEndEveryWait) {
  for (std::string path : {"/hang", "/silent"}) {
    base::Context context = base::Context::WithCancel({});
    // Captures context by reference and is joined before context leaves scope.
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
  // A 300 ms duration ends /silent with the timeout error instead, and cancelled stays false.
  Request timed = Ws("/silent");
  timed.stream.duration_ms = 300;
  Result result = MustRun(timed);
  EXPECT_EQ(result.error, "요청 시간이 초과됐습니다");
  EXPECT_FALSE(result.cancelled);
}

// A WebSocket server that completes one handshake and then never reads, with
// a receive buffer so small that a client's megabyte write cannot drain: the
// write stays blocked until something else ends it. Given `burst`, it sends
// those raw frame bytes in the same write as its handshake answer, so that
// they reach the client together, then ends its side of the connection.
class StalledServer {
 public:
  // SO_RCVBUF is set on the listener before listen, so the accepted connection inherits the small
  // buffer. The zeroed port lets the kernel choose one, which getsockname reads back.
  explicit StalledServer(std::string burst = {}) : burst_(std::move(burst)) {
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
  // Shutting down the listener ends an accept4 still blocked in Serve, so join returns even when
  // no client ever connected. connection_ is closed only after the thread has finished with it.
  ~StalledServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  // Reads one byte at a time up to the blank line, so nothing past the request headers is
  // consumed. The accept value is the Base64 of the SHA-1 of the client key followed by the
  // protocol's fixed GUID.
  void Serve() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head.push_back(c);
    std::string key;
    std::size_t at = head.find("Sec-WebSocket-Key: ");
    // 19 is the length of "Sec-WebSocket-Key: ". The key runs up to the next CRLF.
    if (at != std::string::npos) key = head.substr(at + 19, head.find("\r\n", at) - at - 19);
    std::string accept = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    ::SHA1(reinterpret_cast<const unsigned char*>(accept.data()), accept.size(), digest);
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) +
                         "\r\n\r\n" + burst_;
    // The answer and the burst go out in a single write, so the client receives them together. The
    // write's result is ignored.
    [[maybe_unused]] ssize_t n = ::write(fd, answer.data(), answer.size());
    // Closing only the write side marks the end of the stream after the burst, while reads from
    // the client stay possible. Without a burst the connection stays open and silent.
    if (!burst_.empty()) ::shutdown(fd, SHUT_WR);
    connection_ = fd;  // held open, never read again, until the server goes
  }

  std::string burst_;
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
  // Together with the body, four texts of the full budget each are offered. The stalled peer
  // cannot absorb even one.
  TestQueue queue;
  for (char c : {'b', 'c', 'd'}) queue.Put(std::string(kMaxMessageBytes, c));
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int sent = 0;
  Options options;
  options.outgoing = &queue;
  // Runs on the run's thread, so open and sent are guarded by mu. The main thread waits on cv for
  // the open event before it cancels.
  options.on_event = [&](const Event& event) {
    std::lock_guard lock(mu);
    open = open || event.kind == "open";
    sent += event.direction == "sent";
    cv.notify_all();
  };
  base::Context context = base::Context::WithCancel({});
  std::optional<base::Result<Result>> outcome;
  // The run gets its own thread so that the main thread can cancel while a write is blocked.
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
    // Fewer than four sent events means at least one text was still being written when the cancel
    // came.
    EXPECT_LT(sent, 4) << "the stalled socket took every text";
  }
  // Run itself succeeds. The cancel shows only as cancelled, with an empty error.
  ASSERT_TRUE(outcome && *outcome) << (outcome && !*outcome ? (*outcome).error().message : "no result");
  EXPECT_TRUE((*outcome)->cancelled);
  EXPECT_EQ((*outcome)->error, "");
}

// One server-to-client frame: unmasked, length in its shortest form unless
// `long_form` asks for the 16-bit one.
std::string Frame(unsigned char first, std::string_view payload, bool long_form = false) {
  // The first byte is used as given. A payload under 126 bytes takes a one-byte length; otherwise
  // the 126 marker is followed by a big-endian 16-bit length, e.g. 300 bytes gives 0x7E 0x01 0x2C.
  std::string frame(1, static_cast<char>(first));
  if (payload.size() < 126 && !long_form) {
    frame += static_cast<char>(payload.size());
  } else {
    frame += static_cast<char>(126);
    frame += static_cast<char>((payload.size() >> 8) & 0xFF);
    frame += static_cast<char>(payload.size() & 0xFF);
  }
  return frame + std::string(payload);
}
// The first byte packs FIN (0x80) with the opcode. kTextStart opens a text message without FIN,
// and kLastPart is a final continuation frame.
constexpr unsigned char kText = 0x81, kBinary = 0x82, kPing = 0x89, kClose = 0x88;
constexpr unsigned char kTextStart = 0x01, kLastPart = 0x80;

// Each list ends with one more entry than there are messages: after the last Consumed, nothing is
// left and NextWhole is false.
TEST(FrameScanTest, FindsMessagesBufferedWholeInOneFrame) {
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  struct Case {
    std::string name;
    std::string frames;
    // NextWhole before each message is taken, message by message.
    std::vector<bool> whole;
  };
  const std::string close = Frame(kClose, std::string("\x03\xE8", 2));
  const std::vector<Case> cases = {
      {"texts and binaries", Frame(kText, "a") + Frame(kBinary, std::string("\xFF\x00", 2)) + Frame(kText, "") + Frame(kText, "b"),
       {true, true, true, true, false}},
      {"16-bit length", Frame(kText, std::string(300, 'x')), {true, false}},
      {"ping first: read with its answer", Frame(kPing, "p") + Frame(kText, "a") + Frame(kText, "b"),
       {false, true, false}},
      {"fragments", Frame(kTextStart, "a") + Frame(kLastPart, "b") + Frame(kText, "c"), {false, true, false}},
      {"invalid UTF-8 text", Frame(kText, "\xC3\x28") + Frame(kText, "ok"), {false, true, false}},
      {"masked", std::string("\x81\x81\x01\x02\x03\x04\x60", 7), {false}},
      {"reserved bit", Frame(0xC1, "a"), {false}},
      {"length not in its shortest form", Frame(kText, "a", true), {false}},
      {"close", close, {false}},
  };
  for (const Case& c : cases) {
    const std::string bytes = answer + c.frames;
    // Whole, and byte by byte: the answer comes in reads of any size.
    for (std::size_t step : {bytes.size(), std::size_t{1}, std::size_t{3}}) {
      // A fresh scan for each step size, so the handshake end and frame headers split across Feed
      // calls must give the same answers as one Feed.
      FrameScan scan(kMaxMessageBytes);
      for (std::size_t at = 0; at < bytes.size(); at += step) scan.Feed(std::string_view(bytes).substr(at, step));
      std::vector<bool> seen;
      for (std::size_t i = 0; i < c.whole.size(); ++i) {
        seen.push_back(scan.NextWhole());
        scan.Consumed();
      }
      EXPECT_EQ(seen, c.whole) << c.name << ", step " << step;
    }
  }

  // A frame counts only once its last byte is there, and only within the limit.
  const std::string frame = Frame(kText, "hello");
  FrameScan partial(kMaxMessageBytes);
  partial.Feed(answer + frame.substr(0, frame.size() - 1));
  EXPECT_FALSE(partial.NextWhole());
  partial.Feed(frame.substr(frame.size() - 1));
  EXPECT_TRUE(partial.NextWhole());
  // A limit of 4 rejects the 5-byte "hello" payload, since OpenFrame requires a length no greater
  // than max_message.
  FrameScan small(4);
  small.Feed(answer + frame);
  EXPECT_FALSE(small.NextWhole());
}

// Payloads that parse as JSON lose their whitespace, but numbers keep their text ("2.50" stays).
// The value under "token" is redacted although "t" was never added. Other text is only scrubbed,
// and invalid UTF-8 becomes U+FFFD.
TEST(MessageRecordTest, JsonPayloadsAreCompactedAndOtherTextKeptScrubbed) {
  Privacy privacy;
  privacy.AddValue("vault-secret-9");
  // Both record tests seal the Privacy after adding values and before using it.
  privacy.Seal();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  {\"a\" : 1,\r\n \"token\": \"t\"}", R"({"a":1,"token":"[REDACTED]"})"},
      {"\t[1, 2.50]", "[1,2.50]"},
      {"-1.50", "-1.50"},
      {" true ", "true"},
      {"null", "null"},
      {R"("vault-secret-9")", R"("[REDACTED]")"},
      {"hello vault-secret-9", "hello [REDACTED]"},
      {"{not json", "{not json"},
      {"nothing vault-secret-9", "nothing [REDACTED]"},
      {"fin \xff", "fin \xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& [payload, recorded] : cases) EXPECT_EQ(privacy.Body(payload), recorded) << payload;
}

TEST(MessageRecordTest, EventTimesAreUtcWithTheirFractionAcrossSeconds) {
  Result result;
  Privacy privacy;
  privacy.Seal();
  EventSink sink(result, privacy, 1000, {});
  // Parsed back: whole seconds since the epoch (through the fixed format)
  // and nanoseconds.
  auto parse = [](const std::string& at) -> std::optional<std::pair<std::string, long>> {
    // The fraction is optional, has at most 9 digits and never ends in 0. It is padded to
    // nanoseconds, e.g. ".25" becomes 250000000.
    static const std::regex kForm(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(?:\.(\d{0,8}[1-9]))?Z$)");
    std::smatch m;
    if (!std::regex_match(at, m, kForm)) return std::nullopt;
    std::string digits = m[2].str();
    digits.resize(9, '0');
    return std::make_pair(m[1].str(), std::stol(digits));
  };
  const auto started = std::chrono::system_clock::now();
  std::vector<std::pair<std::string, long>> stamps;
  // Until the second changes, so that the date and time of day are seen
  // to follow the clock.
  while (stamps.size() < 2 || stamps.front().first == stamps.back().first) {
    ASSERT_TRUE(sink.Emit({.kind = "open"}));
    auto stamp = parse(result.events.back().at);
    ASSERT_TRUE(stamp) << result.events.back().at;
    stamps.push_back(*stamp);
    ASSERT_LT(std::chrono::system_clock::now() - started, std::chrono::seconds(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto first_second = std::chrono::floor<std::chrono::seconds>(started);
  std::string first = Rfc3339(first_second);
  // Drops the last character of Rfc3339's text so it compares with the captured date-time, which
  // excludes the 'Z'.
  first.pop_back();
  EXPECT_EQ(stamps.front().first, first);
  std::string next = Rfc3339(first_second + std::chrono::seconds(1));
  next.pop_back();
  EXPECT_EQ(stamps.back().first, next);
  // Pairs compare by date-time text first, then by nanoseconds, so the stamps must strictly
  // increase.
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_LT(stamps[i - 1], stamps[i]);
}

TEST_F(WebSocketTest, ABurstIsReadInOrderWithPingsFragmentsAndTheClose) {
  // Everything arrives in one piece with the handshake answer: the messages
  // taken without waiting and the ones Beast must read itself interleave.
  std::string burst;
  // 300 small texts that can be taken without waiting, followed by a ping, a fragmented message
  // with a ping between its parts, and the close, which the reader must handle itself.
  for (int i = 0; i < 300; ++i) burst += Frame(kText, "m" + std::to_string(i));
  burst += Frame(kPing, "p") + Frame(kText, "after ping") + Frame(kBinary, "\x01\x02");
  burst += Frame(kTextStart, "frag") + Frame(kPing, "q") + Frame(kLastPart, "ment") + Frame(kText, "last");
  burst += Frame(kClose, std::string("\x03\xE8", 2));
  StalledServer server(burst);
  Request request = Ws("/");
  request.url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/burst";
  // 1000 stays above the 304 messages, so the run ends on the close as complete.
  request.stream.max_messages = 1000;
  Result result = MustRun(request);
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.complete);
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) expected.push_back("received:m" + std::to_string(i));
  // Pings add no message. The binary bytes 0x01 0x02 are recorded as Base64 "AQI=", and the two
  // fragments are joined into "fragment".
  for (std::string m : {"after ping", "AQI=", "fragment", "last"}) expected.push_back("received:" + m);
  EXPECT_EQ(Data(result.messages), expected);
  ASSERT_FALSE(result.events.empty());
  EXPECT_EQ(result.events.back().kind, "close");

  // A limit inside the burst still stops the run right there.
  request.stream.max_messages = 10;
  // Each StalledServer accepts a single connection, so the limited run needs its own server.
  StalledServer limited_server(burst);
  request.url = "ws://127.0.0.1:" + std::to_string(limited_server.port()) + "/burst";
  Result limited = MustRun(request);
  EXPECT_TRUE(limited.limited);
  EXPECT_EQ(limited.error, "");
  EXPECT_EQ(limited.messages.size(), 10u);
}

TEST_F(WebSocketTest, InvalidTextInABurstEndsTheRunWithItsError) {
  // The first frame is recorded. The second frame's invalid UTF-8 ends the run with an error
  // naming utf8, and the third is never recorded.
  StalledServer server(Frame(kText, "fine") + Frame(kText, "\xC3\x28") + Frame(kText, "never"));
  Request request = Ws("/");
  request.url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/bad";
  Result result = MustRun(request);
  EXPECT_EQ(Data(result.messages), std::vector<std::string>{"received:fine"});
  EXPECT_NE(result.error.find("utf8"), std::string::npos) << result.error;
  EXPECT_FALSE(result.complete);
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
  // WithTimeout bounds the whole dial and run to 5 s.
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
  // The error names TLS and no events are recorded, so nothing ran over plain text.
  EXPECT_NE(result.error.find("TLS"), std::string::npos) << result.error;
  EXPECT_TRUE(result.events.empty());
}

}  // namespace
}  // namespace corvane::protocols
