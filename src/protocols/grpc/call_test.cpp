// The module's calls against the Node gRPC server on loopback.
#include "protocols/grpc/call.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "protocols/grpc/test_server.h"
#include "testing/temp_dir.h"

namespace corvane::protocols::grpc {
namespace {

using ::testing::HasSubstr;

// The message is inserted without JSON escaping, so test messages contain no quotes or
// backslashes.
std::string FailJson(int code, const std::string& message) {
  return fmt::format(R"({{"code":{},"message":"{}"}})", code, message);
}

// Records what the module reports; `limit` messages are taken, then refused.
class Recorder : public CallEvents {
 public:
  std::string EndMessage() override {
    // EndMessage, OnEnd and End share mu_ because End may run on another thread while the call
    // registers its cancels.
    std::lock_guard lock(mu_);
    return end_;
  }
  void OnEnd(std::function<void()> cancel) override {
    std::lock_guard lock(mu_);
    cancel_ = std::move(cancel);
    // Registering after the run ended fires the cancel at once, as CallEvents requires.
    if (cancel_ && !end_.empty()) cancel_();
  }
  void Open(std::string_view method) override { log.push_back("open " + std::string(method)); }
  bool Message(std::string json) override {
    messages.push_back(std::move(json));
    if (on_message) on_message(messages.size());
    // False on the message that reaches `limit`. With limit 2 the second message is still kept, so
    // exactly two are recorded.
    return messages.size() < limit;
  }
  void Metadata(Part part, std::vector<MetadataEntry> entries) override {
    (part == Part::kHeaders ? headers : trailers) = std::move(entries);
  }
  void Status(int code, std::string_view name) override {
    log.push_back("status " + std::to_string(code) + " " + std::string(name));
  }
  // Forgets everything recorded, for the next call of a test.
  void Reset() {
    // The end text and registered cancel are not reset, so Reset suits only runs that were never
    // ended.
    limit = 100;
    on_message = nullptr;
    log.clear();
    messages.clear();
    headers.clear();
    trailers.clear();
  }
  // Ends the run as a cancel would, from any thread.
  void End(std::string message) {
    std::lock_guard lock(mu_);
    end_ = std::move(message);
    // The cancel runs under mu_, so a concurrent OnEnd waits for it to finish before replacing it.
    if (cancel_) cancel_();
  }
  std::string Value(const std::vector<MetadataEntry>& entries, std::string_view name) const {
    for (const auto& entry : entries) {
      if (entry.name == name) return entry.value;
    }
    // A sentinel rather than "", so a missing entry is told apart from an empty value.
    return "(none)";
  }

  std::size_t limit = 100;
  std::function<void(std::size_t)> on_message;
  std::vector<std::string> log;
  std::vector<std::string> messages;
  std::vector<MetadataEntry> headers;
  std::vector<MetadataEntry> trailers;

 private:
  std::mutex mu_;
  std::string end_;
  std::function<void()> cancel_;
};

class CallTest : public ::testing::Test {
 protected:
  // Two servers serve the whole suite: the one with reflection handles reflection lookups, and the
  // plain one handles proto-file calls and the no-reflection failure.
  static void SetUpTestSuite() {
    reflecting_ = new testing::GrpcTestServer(testing::Reflection::kOn);
    plain_ = new testing::GrpcTestServer(testing::Reflection::kOff);
  }
  static void TearDownTestSuite() {
    delete reflecting_;
    delete plain_;
  }
  // A call spec for `method` using proto files (the default) or reflection.
  CallSpec Spec(std::string method, std::string json = "{}", bool reflection = false) const {
    CallSpec spec;
    spec.target = reflection ? reflecting_->target() : plain_->target();
    spec.method = std::move(method);
    spec.request_json = std::move(json);
    std::string protos = testing::TestProtosFolder();
    // The workspace is the folder above the test protos folder, so the relative proto path below
    // resolves inside it.
    spec.workspace = protos.substr(0, protos.rfind('/'));
    if (!reflection) spec.proto_files = {"protos/corvane/test/echo.proto"};
    // A generous deadline; the tests about deadlines set their own.
    spec.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    return spec;
  }
  CallOutcome Run(const CallSpec& spec) {
    CallOutcome outcome;
    RunCall(spec, events_, outcome);
    return outcome;
  }

  static testing::GrpcTestServer* reflecting_;
  static testing::GrpcTestServer* plain_;
  Recorder events_;
};
testing::GrpcTestServer* CallTest::reflecting_ = nullptr;
testing::GrpcTestServer* CallTest::plain_ = nullptr;

TEST_F(CallTest, UnaryCallReportsHeadersMessageStatusAndTrailers) {
  // The same call must behave the same with proto files and with reflection.
  for (bool reflection : {false, true}) {
    SCOPED_TRACE(reflection ? "reflection" : "proto files");
    events_.Reset();
    CallSpec spec = Spec("corvane.test.Echo/Say", R"({"text":"hi","at":"2024-01-02T03:04:05Z"})", reflection);
    // Two values of one name plus a binary value. The checks below expect the echo server to join
    // the values with ", " and show the bytes as hex.
    spec.metadata = {{"x-trace-id", "abc"}, {"x-trace-id", "def"}, {"x-token-bin", std::string("\0\xff", 2)}};
    CallOutcome outcome = Run(spec);
    ASSERT_FALSE(outcome.has_error) << outcome.error;
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_THAT(events_.log, ::testing::ElementsAre("open corvane.test.Echo/Say", "status 0 OK"));
    ASSERT_EQ(events_.messages.size(), 1u);
    EXPECT_THAT(events_.messages[0], HasSubstr(R"("text":"hi")"));
    EXPECT_THAT(events_.messages[0], HasSubstr(R"("at":"2024-01-02T03:04:05Z")"));
    EXPECT_THAT(events_.messages[0], HasSubstr(R"("flag":false)")) << "default values are written out";
    EXPECT_THAT(events_.messages[0], HasSubstr(R"("x-trace-id":"abc, def")"));
    EXPECT_THAT(events_.messages[0], HasSubstr(R"("x-token-bin":"hex:00ff")"));
    EXPECT_EQ(events_.Value(events_.headers, "x-echo-trace-id"), "abc, def");
    EXPECT_EQ(events_.Value(events_.trailers, "x-trailer-trace-id"), "abc, def");
    // Binary trailers arrive as raw bytes, NUL included.
    EXPECT_EQ(events_.Value(events_.trailers, "x-blob-bin"), std::string("\x00\x01\x02\xff", 4));
  }
}

TEST_F(CallTest, StatusesKeepCodeAndMessage) {
  struct Case {
    int code;
    std::string message;
    std::string name;
  };
  // Code 14 has an empty message, which checks the fallback text that names the code.
  for (const Case& c : {Case{5, "no such book", "NotFound"}, Case{14, "", "Unavailable"},
                        Case{16, "token expired", "Unauthenticated"}}) {
    events_.Reset();
    CallOutcome outcome = Run(Spec("corvane.test.Echo/Fail", FailJson(c.code, c.message)));
    ASSERT_FALSE(outcome.has_error) << outcome.error;
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.status_error, c.message.empty() ? "gRPC 오류: " + c.name : c.message)
        << "a failed call never reports an empty error";
    EXPECT_EQ(events_.log.back(), "status " + std::to_string(c.code) + " " + c.name);
    // A failed unary call reports no message.
    EXPECT_TRUE(events_.messages.empty());
  }
}

TEST_F(CallTest, ServerStreamStopsAtTheLimitButUnaryNeverCancelsItsReply) {
  // With limit 2, the five-message stream is cancelled after the second message, so the status is
  // 1.
  events_.limit = 2;
  CallOutcome outcome = Run(Spec("corvane.test.Echo/Count", R"({"count":5,"delayMs":20})"));
  ASSERT_FALSE(outcome.has_error) << outcome.error;
  EXPECT_EQ(events_.messages.size(), 2u);
  EXPECT_EQ(outcome.code, 1) << "the stream was cancelled at the limit";
  EXPECT_THAT(events_.messages[1], HasSubstr(R"("text":"message 2")"));

  // With room for exactly one message, a unary reply must still end in OK:
  // cancelling at the limit would race the status away.
  for (int i = 0; i < 20; ++i) {
    events_.Reset();
    events_.limit = 1;
    outcome = Run(Spec("corvane.test.Echo/Say", R"({"text":"one"})"));
    ASSERT_FALSE(outcome.has_error) << outcome.error;
    ASSERT_EQ(outcome.code, 0) << "attempt " << i << ": " << outcome.message;
    EXPECT_EQ(events_.messages.size(), 1u);
  }
}

TEST_F(CallTest, StreamEndingInErrorKeepsItsMessages) {
  // Code 9 ends the stream after its two messages; both the messages and the status are kept.
  CallOutcome outcome = Run(Spec("corvane.test.Echo/Count", R"({"count":2,"failCode":9})"));
  ASSERT_FALSE(outcome.has_error) << outcome.error;
  EXPECT_EQ(events_.messages.size(), 2u);
  EXPECT_EQ(outcome.code, 9);
  EXPECT_EQ(outcome.message, "stream failed");
}

TEST_F(CallTest, EndingTheRunCancelsAnOpenStream) {
  // After the third message, a detached thread ends the run from outside the calling thread, as a
  // real cancel would.
  events_.on_message = [this](std::size_t n) {
    if (n == 3) std::thread([this] { events_.End("요청이 취소됐습니다"); }).detach();
  };
  auto started = std::chrono::steady_clock::now();
  // A count of -1 asks for an endless stream, so only the cancel stops the call; the time bound
  // shows it stopped promptly.
  CallOutcome outcome = Run(Spec("corvane.test.Echo/Count", R"({"count":-1,"delayMs":10})"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(outcome.finished);
  // Ending the run mid-stream yields a finished call with code 1, not a module error.
  EXPECT_EQ(outcome.code, 1);
  EXPECT_GE(events_.messages.size(), 3u);

  // A run that already ended never connects.
  Recorder ended;
  // Ended before RunCall: the end text becomes the error and Open is never reported.
  ended.End("요청이 취소됐습니다");
  CallOutcome none;
  RunCall(Spec("corvane.test.Echo/Say"), ended, none);
  EXPECT_EQ(none.error, "요청이 취소됐습니다");
  EXPECT_TRUE(ended.log.empty());
}

TEST_F(CallTest, DeadlineEndsAStream) {
  CallSpec spec = Spec("corvane.test.Echo/Count", R"({"count":-1,"delayMs":50})");
  // A 400 ms deadline against an endless stream sending every 50 ms: some messages arrive, then
  // code 4 ends the call.
  spec.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  CallOutcome outcome = Run(spec);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.code, 4);
  EXPECT_FALSE(events_.messages.empty());
}

TEST_F(CallTest, LookupFailuresUseTheirOwnMessages) {
  struct Case {
    std::string method;
    bool reflection;
    std::string message;
  };
  // Client-streaming methods are refused by form. SayRequest exists as a symbol but is not a
  // service, so it gets the service text, not the lookup text.
  const Case cases[] = {
      {"corvane.test.Echo/Chat", false, "클라이언트·양방향 gRPC 스트리밍은 아직 지원하지 않습니다"},
      {"corvane.test.Echo/Upload", true, "클라이언트·양방향 gRPC 스트리밍은 아직 지원하지 않습니다"},
      {"corvane.test.Echo/Nope", false, "선택한 gRPC 메서드가 없습니다"},
      {"corvane.test.Echo/Nope", true, "선택한 gRPC 메서드가 없습니다"},
      {"corvane.test.SayRequest/Say", false, "선택한 gRPC 서비스가 없습니다"},
      {"corvane.test.Nope/Say", false, "gRPC 서비스 정보를 읽지 못했습니다: Symbol not found: corvane.test.Nope"},
  };
  for (const Case& c : cases) {
    events_.Reset();
    CallOutcome outcome = Run(Spec(c.method, "{}", c.reflection));
    EXPECT_TRUE(outcome.has_error) << c.method;
    EXPECT_EQ(outcome.error, c.message) << c.method;
    // Lookup failures happen before Open, so the log stays empty.
    EXPECT_TRUE(events_.log.empty()) << "nothing is called: " << c.method;
  }
  // With reflection, the unknown-service text carries the reflection's own error, so only its
  // prefix is checked.
  CallOutcome unknown = Run(Spec("corvane.test.Nope/Say", "{}", true));
  EXPECT_THAT(unknown.error, HasSubstr("gRPC 서비스 정보를 읽지 못했습니다: "));

  // A server without reflection: the lookup fails with the reflection error.
  CallSpec spec = Spec("corvane.test.Echo/Say");
  // With no proto files, the server without reflection is asked through reflection, so the lookup
  // fails.
  spec.proto_files.clear();
  CallOutcome off = Run(spec);
  EXPECT_THAT(off.error, HasSubstr("gRPC 서비스 정보를 읽지 못했습니다: "));
}

TEST_F(CallTest, RequestMessageMustMatchItsType) {
  // "txt" is not a field of the request type, so parsing fails before the call opens.
  CallOutcome outcome = Run(Spec("corvane.test.Echo/Say", R"({"txt":"typo"})"));
  EXPECT_THAT(outcome.error, HasSubstr("gRPC 요청 메시지 JSON을 확인하세요"));
  EXPECT_TRUE(events_.log.empty());
}

TEST_F(CallTest, OversizedRepliesStopTheCall) {
  // Over the transport's 1 MiB: the library's own error status.
  CallOutcome outcome = Run(Spec("corvane.test.Echo/Say", R"({"pad":1100000})"));
  ASSERT_FALSE(outcome.has_error) << outcome.error;
  EXPECT_EQ(outcome.code, 8);
  EXPECT_TRUE(events_.messages.empty());

  // Under the transport bound but over 1 MiB once written as JSON.
  events_.Reset();
  // The reply fits the transport cap, but its JSON form goes over the response limit, which the
  // test expects as a module error.
  outcome = Run(Spec("corvane.test.Echo/Say", R"({"pad":1048500})"));
  EXPECT_EQ(outcome.error, "gRPC 응답 메시지는 최대 1MB입니다");
  EXPECT_TRUE(events_.messages.empty());
}

TEST_F(CallTest, UnreachableServerFailsAtTheDeadline) {
  CallSpec spec = Spec("corvane.test.Echo/Say");
  // Loopback port 1 is expected to refuse, so WaitConnected keeps trying until the 300 ms
  // deadline.
  spec.target = "127.0.0.1:1";
  spec.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  CallOutcome outcome = Run(spec);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(outcome.error, "gRPC 서버에 연결하지 못했습니다: 127.0.0.1:1");
}

TEST_F(CallTest, TlsVerifiesTheServerCertificate) {
  // A self-signed certificate: a client that skipped verification would
  // connect and get the reply.
  corvane::testing::TempDir dir("corvane-grpc-tls");
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                              dir.Path("key.pem") + " -out " + dir.Path("cert.pem") + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  testing::GrpcTestServer tls(testing::Reflection::kOn, {"--tls", dir.Path("cert.pem"), dir.Path("key.pem")});
  CallSpec spec = Spec("corvane.test.Echo/Say");
  spec.target = tls.target();
  spec.tls = true;
  // The self-signed certificate fails verification, so the channel is never ready and the deadline
  // ends the wait with the connect text.
  spec.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  CallOutcome outcome = Run(spec);
  EXPECT_EQ(outcome.error, "gRPC 서버에 연결하지 못했습니다: " + tls.target());
  EXPECT_TRUE(events_.log.empty());
}

}  // namespace
}  // namespace corvane::protocols::grpc
