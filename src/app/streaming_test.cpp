// The streaming branch of the pipeline against the loopback servers of
// tests/streams: events land in the job as they happen, send_socket feeds the
// open WebSocket, and the result comes back as a request result.
#include "app/streaming.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/methods.h"
#include "base/json_reader.h"
#include "base/utf8.h"
#include "protocols/stream_test_server.h"

namespace corvane::app {
namespace {

using protocols::testing::StreamServer;

class StreamingTest : public ::testing::Test {
 protected:
  // One loopback server is shared by every test in the suite, made once and deleted when the suite
  // ends.
  static void SetUpTestSuite() { server_ = new StreamServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Each test gets a fresh core and job; the job is registered as "job1" so send_socket can find
    // it by id.
    job_->id = "job1";
    core_->jobs[job_->id] = job_;
  }
  // The request record as the workspace document holds it, and the input
  // the HTTP runner would get for it.
  static Json Request(const std::string& text) {
    auto json = base::ReadJson(text);
    EXPECT_TRUE(json) << text;
    return json ? *json : Json();
  }
  static httprunner::ExecuteInput Input(const Json& request) {
    httprunner::ExecuteInput input;
    input.request = httprunner::RequestFromJson(request);
    // This private value is referenced in request bodies, and the tests expect it to appear only
    // as "[REDACTED]" in results and events.
    input.secrets = {{"__kiv_private_0", "vault-value-42"}};
    return input;
  }
  base::Result<Json> SendSocket(const std::string& message) {
    const Method* method = FindMethod("send_socket");
    // Calls the handler from the method table directly, as a host call would reach it, for this
    // test's job.
    return method->handler(*core_, base::Context(), Json::Object({{"id", job_->id}, {"message", message}}));
  }
  std::vector<std::string> JobEvents() {
    std::lock_guard lock(core_->mu);
    std::vector<std::string> out;
    for (const auto& e : job_->events.entries) {
      // Each event is flattened to "kind direction data"; missing parts leave empty strings, so an
      // open event reads "open" followed by two spaces.
      out.push_back(e.Get("kind").AsString() + " " + e.Get("direction").AsString() + " " + e.Get("data").AsString());
    }
    return out;
  }

  static StreamServer* server_;
  std::shared_ptr<Core> core_ = std::make_shared<Core>();
  std::shared_ptr<Job> job_ = std::make_shared<Job>();
};
StreamServer* StreamingTest::server_ = nullptr;

TEST_F(StreamingTest, WebSocketTakesQueuedTextsOnlyWhileOpenAndRecordsScrubbedEvents) {
  // A message queued before the run must be cleared when the WebSocket connects, so it never shows
  // among the events below.
  ASSERT_TRUE(job_->outgoing->TryPut("stale from an earlier run"));
  // With no socket open yet, send_socket refuses with this message.
  EXPECT_EQ(SendSocket("too early").error().message, "실행 중인 소켓이 없습니다");
  Json request = Request(R"({"id":"r1","protocol":"WebSocket","url":"ws://127.0.0.1:)" + std::to_string(server_->port()) +
                         R"(/echo","body":{"mode":"text","text":"first {{__kiv_private_0}}"},"stream":{"maxMessages":2}})");
  base::Result<httprunner::Result> result = base::Fail("not run");
  // The stream blocks until it ends, so it runs on its own thread while the test talks to the open
  // socket.
  std::thread run([&] { result = ExecuteStreaming(base::Context(), *core_, job_, request, Input(request), ""); });
  // Wait for the first echo (so the record's order is fixed), then talk to
  // the open socket through the core's method.
  for (int i = 0; i < 500 && ![&] {
         std::lock_guard lock(core_->mu);
         return job_->socket_active && job_->events.entries.size() >= 3;
       }(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto sent = SendSocket("second");
  run.join();
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_TRUE(sent->Get("sent").AsBool());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->method, "WEBSOCKET");
  EXPECT_EQ(result->status, 101);
  EXPECT_EQ(result->error, "");
  // The body holds both echoes joined by a newline, with the private value scrubbed.
  EXPECT_EQ(result->body, "first [REDACTED]\nsecond");
  EXPECT_EQ(JobEvents(), (std::vector<std::string>{"open  ", "message sent first [REDACTED]",
                                                   "message received first [REDACTED]", "message sent second",
                                                   "message received second"}));
  std::lock_guard lock(core_->mu);
  EXPECT_FALSE(job_->socket_active);
  // Every recorded event bumped the generation, so it must have moved from zero.
  EXPECT_GT(core_->generation, 0);
}

TEST_F(StreamingTest, SseResultKeepsStatusAndHeadersAndClipsLargeEventData) {
  Json request = Request(R"({"id":"r2","protocol":"sse","url":"http://127.0.0.1:)" + std::to_string(server_->port()) +
                         R"(/sse/flood?n=1&size=20000"})");
  auto result = ExecuteStreaming(base::Context(), *core_, job_, request, Input(request), "");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->method, "SSE");
  EXPECT_EQ(result->status, 200);
  // The result body keeps all 20,000 bytes, while the recorded event data below is clipped.
  EXPECT_EQ(result->body.size(), 20'000u);
  EXPECT_FALSE(result->headers.empty());
  EXPECT_EQ(result->bytes, 20'000);
  std::lock_guard lock(core_->mu);
  ASSERT_EQ(job_->events.entries.size(), 3u);
  // The second of the three entries carries the event's data, cut to 16,000 bytes plus the clip
  // marker.
  EXPECT_EQ(job_->events.entries[1].Get("data").AsString(), std::string(16'000, 'x') + std::string(base::kClipMarker));
  EXPECT_FALSE(job_->socket_active);
}

TEST_F(StreamingTest, ScriptChangesWinAndPreparationFailuresEndTheRequest) {
  Json request = Request(R"({"id":"r3","protocol":"sse","url":"http://127.0.0.1:1/"})");
  httprunner::ExecuteInput input = Input(request);
  // The script's URL replaces the record's; its unresolved variable fails preparation, so nothing
  // connects to port 1.
  input.request.url = "http://127.0.0.1:1/{{missing}}";
  auto result = ExecuteStreaming(base::Context(), *core_, job_, request, input, "");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "변수 값을 입력하세요: missing");
}

}  // namespace
}  // namespace corvane::app
