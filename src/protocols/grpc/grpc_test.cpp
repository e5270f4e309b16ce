// The gRPC handler as the streaming runner calls it: the built module loaded
// from disk, the streaming module's sink and privacy rules, and the Node gRPC
// server on loopback.
#include "protocols/grpc/grpc.h"

#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "protocols/grpc/test_server.h"

namespace corvane::protocols::grpc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Registered as a private value in each prepared request; the tests check that it never shows in
// the recorded result.
constexpr char kSecret[] = "s3cr3t-token-value";

// One server with reflection serves the whole suite, and each test reuses the fixture's result_
// and on_event_ through Call.
class GrpcRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetModulePathForTesting(CORVANE_GRPC_TEST_MODULE);
    server_ = new testing::GrpcTestServer(testing::Reflection::kOn);
  }
  static void TearDownTestSuite() { delete server_; }

  // A prepared request on the test server, using reflection unless proto
  // files are named.
  Prepared Make(std::string method, std::string body = "{}") const {
    Prepared prepared;
    prepared.protocol = "grpc";
    prepared.url = httprunner::ParseUrl("grpc://127.0.0.1:" + std::to_string(server_->port())).value();
    prepared.grpc_method = std::move(method);
    prepared.body = std::move(body);
    // The secret is added before the set is sealed, and the sink then redacts it wherever it
    // appears.
    prepared.privacy.AddValue(kSecret);
    prepared.privacy.Seal();
    return prepared;
  }
  // Runs the handler the way the runner does, with a sink over `result_`.
  base::Status Call(const Prepared& prepared, std::size_t max_messages = 100,
                    const base::Context& run = base::Context::WithTimeout(base::Context(), std::chrono::seconds(20))) {
    // Cleared on every call so each expectation sees only the events of this call.
    result_ = Result();
    // max_messages caps the messages the sink accepts, and on_event_ sees each event as it is
    // recorded.
    EventSink sink(result_, prepared.privacy, max_messages, on_event_);
    // The default run has a 20 s timeout, so a call that never ends fails the test instead of
    // hanging it.
    return Request(run, Options{}, sink, prepared);
  }
  std::vector<std::string> Kinds() const {
    std::vector<std::string> kinds;
    for (const Event& event : result_.events) kinds.push_back(event.kind);
    return kinds;
  }
  // Gives "(none)" for a missing key, so a failed expectation shows the absence plainly.
  std::string Header(const std::vector<httprunner::Header>& headers, std::string_view key) const {
    for (const auto& header : headers) {
      if (header.key == key) return header.value;
    }
    return "(none)";
  }

  static testing::GrpcTestServer* server_;
  Result result_;
  EventCallback on_event_;
};
testing::GrpcTestServer* GrpcRequestTest::server_ = nullptr;

TEST_F(GrpcRequestTest, UnaryCallIsRecordedWithCanonicalMetadataAndNoPrivateValue) {
  Prepared prepared = Make("corvane.test.Echo/Say", R"({"text":"hello"})");
  // The trace id is echoed back, while X-Echo and X-Secret-Bin carry the secret in text and in
  // binary metadata.
  prepared.headers = {{"X-Trace-Id", "trace-1"},
                      {"X-Echo", std::string("leak ") + kSecret},
                      {"X-Secret-Bin", kSecret},
                      {"Authorization", "Bearer tok"}};
  ASSERT_TRUE(Call(prepared).has_value());

  // Open, one message and close, in that order, for a unary call that ended OK.
  EXPECT_THAT(Kinds(), ::testing::ElementsAre("open", "message", "close"));
  EXPECT_EQ(result_.events[0].type, "corvane.test.Echo/Say");
  EXPECT_EQ(result_.events[1].direction, "received");
  EXPECT_EQ(result_.events[1].type, "json");
  EXPECT_EQ(result_.events[2].type, "OK");
  EXPECT_EQ(result_.status, 0);
  EXPECT_EQ(result_.status_text, "OK");
  EXPECT_TRUE(result_.complete);
  EXPECT_FALSE(result_.limited);

  EXPECT_EQ(Header(result_.headers, "X-Echo-Trace-Id"), "trace-1");
  EXPECT_EQ(Header(result_.trailers, "X-Trailer-Trace-Id"), "trace-1");
  EXPECT_EQ(Header(result_.trailers, "X-Blob-Bin"), "AAEC/w==") << "binary values as standard base64";
  // A private value in binary metadata is scrubbed before it is encoded.
  EXPECT_EQ(Header(result_.trailers, "X-Trailer-Secret-Bin"), "W1JFREFDVEVEXQ==") << "base64 of [REDACTED]";

  // The bearer token reached the server as `authorization` metadata (its
  // value is private, so the echo shows it redacted).
  const std::string& echoed = result_.events[1].data;
  EXPECT_THAT(echoed, HasSubstr(R"("authorization":"[REDACTED]")"));
  EXPECT_THAT(echoed, HasSubstr(R"("x-trace-id":"trace-1")"));
  EXPECT_THAT(base::WriteJson(ToJson(result_)), Not(HasSubstr(kSecret)));
}

TEST_F(GrpcRequestTest, FailedStatusesAreErrorsWithTheirCode) {
  struct Case {
    int code;
    std::string message;
    std::string name;
    std::string error;
  };
  // Each case gives the status code and message the Fail method returns, the expected status name
  // and the expected error text. An empty message, as with 14, gives a text naming the code
  // instead.
  const Case cases[] = {
      {5, "no such book", "NotFound", "no such book"},
      {14, "", "Unavailable", "gRPC 오류: Unavailable"},
      {7, std::string("denied for ") + kSecret, "PermissionDenied", "denied for " + std::string(kSecret)},
  };
  for (const Case& c : cases) {
    base::Status status =
        Call(Make("corvane.test.Echo/Fail", R"({"code":)" + std::to_string(c.code) + R"(,"message":")" + c.message + "\"}"));
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_EQ(status.error().message, c.error) << "the runner scrubs the error text itself";
    EXPECT_EQ(result_.status, c.code);
    EXPECT_EQ(result_.status_text, c.name);
    EXPECT_FALSE(result_.complete);
    // A failed call records only the open event; close comes only with status OK.
    EXPECT_THAT(Kinds(), ::testing::ElementsAre("open"));
  }
}

TEST_F(GrpcRequestTest, MessageLimitStopsStreamsQuietlyButNeverCutsAUnaryReply) {
  // Ten messages are requested with a limit of two, and the call succeeds marked limited and not
  // complete.
  ASSERT_TRUE(Call(Make("corvane.test.Echo/Count", R"({"count":10,"delayMs":5})"), 2).has_value());
  EXPECT_EQ(result_.messages.size(), 2u);
  EXPECT_TRUE(result_.limited);
  EXPECT_FALSE(result_.complete);

  // A unary reply with a limit of one must still arrive whole; repeating it ten times lets an
  // intermittent cut show.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(Call(Make("corvane.test.Echo/Say", R"({"text":"one"})"), 1).has_value());
    ASSERT_EQ(result_.status_text, "OK") << "attempt " << i;
    EXPECT_TRUE(result_.complete);
    EXPECT_THAT(Kinds(), ::testing::ElementsAre("open", "message", "close"));
  }
}

TEST_F(GrpcRequestTest, RefusedMetadataFailsBeforeConnectingAndTheProcessLivesOn) {
  // A non-ASCII value and one with a tab are both refused, and the error names the key in lower
  // case.
  for (const char* value : {"한글 값", "tab\there"}) {
    Prepared prepared = Make("corvane.test.Echo/Say");
    prepared.headers = {{"X-Name", value}};
    base::Status status = Call(prepared);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "gRPC 메타데이터 값은 출력 가능한 ASCII 문자만 쓸 수 있습니다: x-name");
    EXPECT_TRUE(result_.events.empty()) << "nothing was sent";
  }
  // A refused call leaves the module usable for the next one.
  EXPECT_TRUE(Call(Make("corvane.test.Echo/Say")).has_value()) << "the next call still works";
}

TEST_F(GrpcRequestTest, CancellingTheRunEndsAStream) {
  base::Context run = base::Context::WithCancel(base::Context());
  // Cancels the run on the first received message, from inside the sink's callback.
  on_event_ = [&run](const Event& event) {
    if (event.kind == "message") run.Cancel();  // only signals, as callbacks must
  };
  auto started = std::chrono::steady_clock::now();
  base::Status status = Call(Make("corvane.test.Echo/Count", R"({"count":-1,"delayMs":20})"), 100, run);
  // The endless stream must stop soon after the cancel, well within five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(status.has_value()) << "the cancelled status; the runner reports the cancel instead";
  EXPECT_EQ(result_.status_text, "Canceled");
  EXPECT_FALSE(result_.complete);
}

TEST_F(GrpcRequestTest, ProtoFilesFromTheWorkspace) {
  Prepared prepared = Make("corvane.test.Echo/Say", R"({"text":"from files"})");
  std::string protos = testing::TestProtosFolder();
  // The workspace directory is the parent of the protos folder, so "/w/protos" gives "/w", and
  // proto paths are given from there.
  prepared.directory = protos.substr(0, protos.rfind('/'));
  prepared.proto_files = {"protos/corvane/test/echo.proto"};
  ASSERT_TRUE(Call(prepared).has_value());
  EXPECT_THAT(result_.events[1].data, HasSubstr(R"("text":"from files")"));

  // A path leaving the protos folder is refused.
  prepared.proto_files = {"../echo.proto"};
  EXPECT_EQ(Call(prepared).error().message, "proto 경로는 protos 폴더 내부여야 합니다");
}

}  // namespace
}  // namespace corvane::protocols::grpc
