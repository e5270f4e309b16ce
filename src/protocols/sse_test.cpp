// The event-stream parser on chunked input, and SSE runs against the loopback
// server of tests/streams writing chosen byte chunks.
#include <gtest/gtest.h>

#include <thread>

#include "protocols/protocols.h"
#include "protocols/sse_parser.h"
#include "protocols/stream_test_server.h"

namespace corvane::protocols {
namespace {

using testing::Hex;
using testing::StreamServer;

// "type|data|id|retry" per event, fed in the given chunks.
std::vector<std::string> Parse(const std::vector<std::string>& chunks, std::string* error = nullptr) {
  std::vector<std::string> out;
  // Each event becomes "type|data|id|retry". The callback always returns true, so it never stops
  // the parser itself.
  SseParser parser([&](const SseEvent& e) {
    out.push_back(e.type + "|" + e.data + "|" + e.id + "|" + std::to_string(e.retry));
    return true;
  });
  for (const auto& chunk : chunks) {
    auto fed = parser.Feed(chunk);
    // On a Feed failure the events dispatched so far are still returned, and later chunks and
    // Finish are skipped.
    if (!fed) {
      if (error) *error = fed.error().message;
      return out;
    }
  }
  // Finish's error is kept only when the caller asked for one.
  if (auto done = parser.Finish(); !done && error) *error = done.error().message;
  return out;
}

TEST(SseParserTest, LinesFieldsAndChunkSplits) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> events;
  };
  // In the CR LF split case, "\r" then "\n" across chunks make one line end through after_cr_, so
  // "data: a" is followed by exactly one empty line and dispatches once. In the unfinished cases,
  // Finish interprets a trailing "data: b", but no empty line follows, so b never dispatches.
  const Case cases[] = {
      {"two data lines", {"data: a\ndata: b\n\n"}, {"message|a\nb||0"}},
      {"no space and one space", {"data:x\n\ndata: x\n\n"}, {"message|x||0", "message|x||0"}},
      {"only one space is dropped", {"data:  x\n\n"}, {"message| x||0"}},
      {"event name resets after dispatch", {"event: up\ndata: 1\n\ndata: 2\n\n"}, {"up|1||0", "message|2||0"}},
      {"retry letters ignored, number kept", {"retry: abc\ndata: 1\n\nretry: 3000\ndata: 2\n\ndata: 3\n\n"},
       {"message|1||0", "message|2||3000", "message|3||3000"}},
      {"retry of 2^31 ignored", {"retry: 2147483648\ndata: 1\n\n"}, {"message|1||0"}},
      {"id with NUL keeps the previous", {"id: 7\ndata: a\n\n", std::string("id: 8\0x\ndata: b\n\n", 18)},
       {"message|a|7|0", "message|b|7|0"}},
      {"lone CR line ends", {"data: a\rdata: b\r\rdata: c\r\r"}, {"message|a\nb||0", "message|c||0"}},
      {"CR LF split across chunks is one line end", {"data: a\r", "\n", "\r", "\ndata: b\r", "\n\r\n"},
       {"message|a||0", "message|b||0"}},
      {"BOM split across chunks", {"\xEF\xBB", "\xBF" "data: a\n\n"}, {"message|a||0"}},
      {"BOM only on the first line", {"data: a\n\n\xEF\xBB\xBF" "data: b\n\n"}, {"message|a||0"}},
      {"comments and unknown fields", {": hi\nfoo: bar\ndata\n\n"}, {"message|||0"}},
      {"unfinished last event dropped", {"data: a\n\ndata: b\n"}, {"message|a||0"}},
      {"last line without end interpreted, not dispatched", {"data: a\n\ndata: b"}, {"message|a||0"}},
      {"byte by byte", {"d", "a", "t", "a", ":", " ", "z", "\r", "\n", "\r", "\n"}, {"message|z||0"}},
      {"invalid UTF-8 repaired", {"data: \xff\n\n"}, {"message|\xEF\xBF\xBD||0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.chunks), c.events) << c.name;
}

TEST(SseParserTest, LineEventAndStreamLimits) {
  std::string error;
  // The 6 bytes of "data: " plus kMaxLineBytes - 6 fill the line exactly to the limit, which Feed
  // allows because it rejects only sizes above it.
  Parse({"data: " + std::string(SseParser::kMaxLineBytes - 6, 'x') + "\n\n"}, &error);
  EXPECT_EQ(error, "");
  // Split across chunks, the held line plus "y" is one byte over, so the check on line_.size() +
  // length fails in the second Feed.
  Parse({"data: " + std::string(SseParser::kMaxLineBytes - 6, 'x'), "y\n"}, &error);
  EXPECT_EQ(error, "SSE 한 줄은 최대 1MB입니다");
  error.clear();
  // Each line is under the line limit, but the two 600,000-byte data values sum to 1,200,000. That
  // passes kMaxEventBytes before any empty line dispatches.
  std::string half = "data: " + std::string(600'000, 'x') + "\n";
  Parse({half, half}, &error);
  EXPECT_EQ(error, "SSE 이벤트는 최대 1MB입니다");

  // The stream limit stops quietly after the last whole line within it.
  SseParser parser([](const SseEvent&) { return true; });
  std::string line = "data: " + std::string(1000, 'x') + "\n\n";
  std::size_t fed = 0;
  // Each feed consumes 1007 bytes for the data line and 1 for the empty line, 1008 in all. The
  // loop stops after 4161 feeds at 4,194,288 bytes, since one more would exceed 4,194,304.
  while (fed + line.size() <= SseParser::kMaxStreamBytes) {
    ASSERT_TRUE(parser.Feed(line));
    fed += line.size();
  }
  EXPECT_FALSE(parser.limited());
  // The next data line brings the count to 4,195,295, over the limit, so EndLine stops before
  // interpreting it, and Feed still returns success.
  ASSERT_TRUE(parser.Feed(line));
  EXPECT_TRUE(parser.limited());
  EXPECT_TRUE(parser.stopped());
}

class SseTest : public ::testing::Test {
 protected:
  // Created once per suite and deleted in TearDownTestSuite, so the child process is reaped after
  // the last test.
  static void SetUpTestSuite() { server_ = new StreamServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // /sse with the given chunks and extra query text.
  Request Sse(const std::vector<std::string>& chunks, const std::string& extra = "") {
    std::string path = "/sse?x=1" + extra;
    // Each chunk travels hex-encoded as its own c parameter. The leading x=1 lets every following
    // parameter, including extra, start with &.
    for (const auto& c : chunks) path += "&c=" + Hex(c);
    Request r;
    r.id = "sse1";
    r.protocol = "sse";
    r.url = server_->Url("http", path);
    return r;
  }
  Result MustRun(const Request& request, const Options& options = {}, const base::Context& context = {}) {
    auto result = protocols::Run(context, request, options);
    // Only a failure of Run itself fails here; protocol errors arrive in Result::error, which the
    // tests check. An empty Result is returned on failure, so the remaining expectations fail
    // rather than read an error value.
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? *result : Result{};
  }
  static StreamServer* server_;
};
StreamServer* SseTest::server_ = nullptr;

TEST_F(SseTest, StreamsEventsAcrossPausedChunksAndEndsComplete) {
  Options options;
  options.secrets = {{"k", "learned-token-5"}};
  // The BOM and both CR LF pairs are split across chunks. The secret value occurs in the data and
  // in a trailer, and the test expects it replaced with [REDACTED] in both.
  Result result = MustRun(Sse({"\xEF\xBB", "\xBF" "id: 1\r", "\ndata: {\"token\": \"x\", \"v\": \"learned-token-5\"}\r", "\n\r\n",
                               "event: done\ndata: bye\n\n"},
                              "&pause=30&ct=" "text/event-stream;%20charset=utf-8&trailer=X-Sum:learned-token-5"),
                          options);
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.status_text, "200 OK");
  // Four events are expected: open, the two parsed events, then close. The expected data also has
  // its JSON spacing removed.
  ASSERT_EQ(result.events.size(), 4u);
  EXPECT_EQ(result.events[0].kind, "open");
  EXPECT_EQ(result.events[1].data, R"({"token":"[REDACTED]","v":"[REDACTED]"})");
  EXPECT_EQ(result.events[1].id, "1");
  EXPECT_EQ(result.events[1].type, "message");
  EXPECT_EQ(result.events[2].type, "done");
  EXPECT_EQ(result.events[3].kind, "close");
  EXPECT_EQ(result.events[3].data, "이벤트 스트림이 종료됐습니다");
  EXPECT_EQ(result.trailers, (std::vector<httprunner::Header>{{"X-Sum", "[REDACTED]"}}));
  // The body joins the data of both messages with a line feed.
  EXPECT_EQ(result.body, R"({"token":"[REDACTED]","v":"[REDACTED]"})" "\nbye");
}

TEST_F(SseTest, RefusedAnswersKeepStatusHeadersAndBody) {
  // A non-2xx answer keeps its status and body but produces no events. A wrong content type below
  // is refused in the same way.
  Result moved = MustRun(Sse({"moved away"}, "&status=302&ct=text/plain"));
  EXPECT_EQ(moved.error, "SSE 서버가 성공 응답을 반환하지 않았습니다");
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.body, "moved away");
  EXPECT_TRUE(moved.events.empty());

  Result plain = MustRun(Sse({"data: a\n\n"}, "&ct=text/plain"));
  EXPECT_EQ(plain.error, "SSE 응답은 text/event-stream 형식이어야 합니다");
  EXPECT_TRUE(plain.events.empty());
}

TEST_F(SseTest, CutConnectionIsAnErrorAfterTheEventsSoFar) {
  // The event before the cut is kept as a message, while the unterminated "data: b" is not.
  // complete stays false and error is set.
  Result result = MustRun(Sse({"data: a\n\n", "data: b"}, "&cut=1&pause=20"));
  EXPECT_FALSE(result.complete);
  EXPECT_NE(result.error, "");
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0].data, "a");
}

TEST_F(SseTest, MessageLimitStopsQuietly) {
  Request request = Sse({"data: 1\n\ndata: 2\n\ndata: 3\n\n"}, "&hold=1");
  // With hold=1 the run ends only through max_messages: the test expects two messages, limited set
  // and no error.
  request.stream.max_messages = 2;
  Result result = MustRun(request);
  EXPECT_TRUE(result.limited);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.messages.size(), 2u);
}

TEST_F(SseTest, CancelAndDeadlineEndAHeldStream) {
  base::Context context = base::Context::WithCancel({});
  std::thread canceller([&] {
    // Cancellation comes from another thread after 200 ms while Run waits on the held stream. The
    // test expects cancelled to be set with no error.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    context.Cancel();
  });
  Result cancelled = MustRun(Sse({"data: 1\n\n"}, "&hold=1"), {}, context);
  canceller.join();
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_EQ(cancelled.error, "");

  Request timed = Sse({"data: 1\n\n"}, "&hold=1");
  // A 300 ms duration yields the timeout error but keeps the one message already received.
  timed.stream.duration_ms = 300;
  Result result = MustRun(timed);
  EXPECT_EQ(result.error, "요청 시간이 초과됐습니다");
  EXPECT_EQ(result.messages.size(), 1u);
}

TEST_F(SseTest, PostSendsTheBodyAndStreamsTheAnswer) {
  Request request;
  request.protocol = "sse";
  request.method = "post";
  request.url = server_->Url("http", "/sse/answer");
  httprunner::Pair type;
  type.key = "Content-Type";
  type.value = "application/json";
  request.headers = {type};
  request.body.text = R"({"prompt":"hello streaming world"})";
  Result result = MustRun(request);
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.complete);
  std::vector<std::string> data;
  for (const auto& m : result.messages) data.push_back(m.type + " " + m.data);
  EXPECT_EQ(data, (std::vector<std::string>{R"(request {"method":"POST","type":"application/json"})",
                                            R"(message {"delta":"hello"})", R"(message {"delta":"streaming"})",
                                            R"(message {"delta":"world"})", "message [DONE]"}));
  // GET stays the default and sends no body.
  request.method.clear();
  Result get = MustRun(request);
  EXPECT_EQ(get.status, 405);
}

}  // namespace
}  // namespace corvane::protocols
