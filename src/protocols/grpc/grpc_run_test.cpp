// gRPC requests through the streaming runner's public entry: preparation,
// dispatch, the deadline and the result as the core receives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "protocols/grpc/grpc.h"
#include "protocols/grpc/test_server.h"
#include "protocols/protocols.h"

namespace corvane::protocols {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Shares one reflection-enabled test server across the suite. The module path is set first, so the
// first gRPC request loads the test build of the module.
class GrpcRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    grpc::SetModulePathForTesting(CORVANE_GRPC_TEST_MODULE);
    server_ = new grpc::testing::GrpcTestServer(grpc::testing::Reflection::kOn);
  }
  static void TearDownTestSuite() { delete server_; }

  Request Make(std::string path, std::string method) const {
    Request request;
    request.id = "req-1";
    request.protocol = "GRPC";
    // The path is appended to the server's loopback address. With an empty path the method comes
    // from request.grpc.method alone.
    request.url = "grpc://127.0.0.1:" + std::to_string(server_->port()) + path;
    request.grpc.method = std::move(method);
    return request;
  }
  // A failed call still yields a Result whose error field holds the text. Only a failure of Run
  // itself trips the expectation, and then an empty Result is returned so later checks fail
  // instead of crashing.
  Result Run(const Request& request, const Options& options = {}) {
    base::Result<Result> result = protocols::Run(base::Context(), request, options);
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result.value_or(Result());
  }

  static grpc::testing::GrpcTestServer* server_;
};
grpc::testing::GrpcTestServer* GrpcRunTest::server_ = nullptr;

TEST_F(GrpcRunTest, MethodFromTheUrlPathAndABearerTokenAsMetadata) {
  // The method comes from the URL path, and the {{token}} and {{greeting}} placeholders are filled
  // from the secrets and the variables.
  Request request = Make("/corvane.test.Echo/Say", "");
  request.auth.type = "bearer";
  request.auth.token = "{{token}}";
  request.body.text = R"({"text":"{{greeting}}"})";
  Options options;
  options.secrets = {{"token", "tok-secret-123"}};
  options.variables = {{"greeting", "안녕"}};
  Result result = Run(request, options);

  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.protocol, "grpc");
  EXPECT_EQ(result.method, "corvane.test.Echo/Say");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.status_text, "OK");
  EXPECT_TRUE(result.complete);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_THAT(result.body, HasSubstr(R"("text":"안녕")"));
  EXPECT_THAT(result.body, HasSubstr(R"("authorization":"[REDACTED]")")) << "the token arrived as metadata";
  EXPECT_THAT(base::WriteJson(ToJson(result)), Not(HasSubstr("tok-secret-123")));
}

TEST_F(GrpcRunTest, FailuresReachTheResult) {
  // A URL path naming a different method from request.grpc.method fails before anything is sent,
  // so no event is recorded.
  Result mismatch = Run(Make("/corvane.test.Echo/Other", "corvane.test.Echo/Say"));
  EXPECT_EQ(mismatch.error, "주소와 gRPC 메서드가 서로 다릅니다");
  EXPECT_TRUE(mismatch.events.empty());

  Request failing = Make("", "corvane.test.Echo/Fail");
  failing.body.text = R"({"code":5,"message":"no such book"})";
  Result not_found = Run(failing);
  EXPECT_EQ(not_found.status, 5);
  EXPECT_EQ(not_found.status_text, "NotFound");
  EXPECT_EQ(not_found.error, "no such book");

  // Chat streams in both directions, which the handler refuses.
  Request bidi = Make("", "corvane.test.Echo/Chat");
  EXPECT_EQ(Run(bidi).error, "클라이언트·양방향 gRPC 스트리밍은 아직 지원하지 않습니다");
}

TEST_F(GrpcRunTest, StreamDurationEndsAnEndlessStreamAsATimeout) {
  Request request = Make("", "corvane.test.Echo/Count");
  // A count of -1 asks the server for an endless stream, one message every 20 ms.
  request.body.text = R"({"count":-1,"delayMs":20})";
  // Long enough for the channel and the reflection lookup on a loaded
  // machine: the first message must arrive before the time is up.
  request.stream.duration_ms = 2000;
  Result result = Run(request);
  EXPECT_EQ(result.error, "요청 시간이 초과됐습니다");
  EXPECT_FALSE(result.messages.empty());
  EXPECT_FALSE(result.complete);
  EXPECT_FALSE(result.limited);

  // With a limit of three messages and a duration of 0, the same stream ends as limited, without
  // an error.
  request.stream.max_messages = 3;
  request.stream.duration_ms = 0;
  Result limited = Run(request);
  EXPECT_EQ(limited.error, "");
  EXPECT_TRUE(limited.limited);
  EXPECT_EQ(limited.messages.size(), 3u);
}

}  // namespace
}  // namespace corvane::protocols
