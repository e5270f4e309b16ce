// MCP on standard streams, in process over pipes. The tool calls are answered
// by a function that holds each call until its context ends (or answers at
// once for api_get_state), so the test decides when calls finish; the real
// bridge behind `corvane mcp` is driven by the SDK client in tests/mcp.
#include "command/mcp_stdio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "base/json_reader.h"

namespace corvane::command::mcp {
namespace {

using base::Json;
using namespace std::chrono_literals;

// A server on a pair of pipes, run on its own thread.
class StdioServer {
 public:
  explicit StdioServer(std::size_t max_line = kMaxMessageBytes) {
    EXPECT_EQ(::pipe2(in_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_, O_CLOEXEC), 0);
    options_.input_fd = in_[0];
    options_.output_fd = out_[1];
    options_.max_line_bytes = max_line;
    options_.connection = [this](const base::Context& context, std::string_view method, const Json&) {
      ++calls_;
      if (method == "get_state") return base::Result<Json>(Json::Object({{"revision", 1}}));
      context.WaitFor(5min);
      return base::Result<Json>(base::Fail(std::string(context.EndMessage())));
    };
    done_ = std::async(std::launch::async, [this] { return ServeStdio(context_, options_); });
  }
  ~StdioServer() {
    CloseInput();
    context_.Cancel();
    if (done_.valid()) done_.wait();
    ::close(in_[0]);
    ::close(out_[0]);
    ::close(out_[1]);
  }

  void Send(std::string_view text) { ASSERT_EQ(::write(in_[1], text.data(), text.size()), ssize_t(text.size())); }
  void CloseInput() {
    if (in_[1] >= 0) ::close(in_[1]);
    in_[1] = -1;
  }
  // The next answer line, parsed; null when none comes within 30 s.
  Json Next() {
    while (true) {
      auto feed = pending_.find('\n');
      if (feed != std::string::npos) {
        std::string line = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        auto parsed = base::ReadJson(line);
        EXPECT_TRUE(parsed) << line;
        return parsed ? *parsed : Json();
      }
      pollfd p{out_[0], POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return Json();
      char buffer[65536];
      ssize_t n = ::read(out_[0], buffer, sizeof buffer);
      if (n <= 0) return Json();
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // True when nothing more is written within `wait`.
  bool Quiet(std::chrono::milliseconds wait) {
    pollfd p{out_[0], POLLIN, 0};
    return pending_.empty() && ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
  }
  int ExitCode() {
    EXPECT_EQ(done_.wait_for(60s), std::future_status::ready);
    return done_.get();
  }
  int calls() const { return calls_; }
  base::Context context() const { return context_; }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::string pending_;
  std::atomic<int> calls_ = 0;
  StdioOptions options_;
  base::Context context_ = base::Context::WithCancel(base::Context::Background());
  std::future<int> done_;
};

// A tools/call line: api_get_job is held until cancelled, api_get_state
// answers at once.
std::string CallLine(std::string_view id, std::string_view tool = "api_get_job") {
  std::string arguments = tool == "api_get_job" ? R"({"id":"j"})" : "{}";
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(tool) + R"(","arguments":)" + arguments + "}}\n";
}

TEST(McpStdioTest, AnswersEachLineAndIgnoresNotifications) {
  StdioServer server;
  server.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  server.Send(R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n");
  Json init = server.Next();
  EXPECT_EQ(init.Get("id"), Json(7));
  EXPECT_EQ(init.Get("result").Get("protocolVersion").AsString(), "2025-06-18");
  EXPECT_EQ(init.Get("result").Get("serverInfo").Get("name").AsString(), "corvane");

  struct Case {
    const char* name;
    std::string line;
    Json id;
    int code;
  };
  const Case cases[] = {
      {"not json", "{", Json(), kParseError},
      {"two values", R"({"jsonrpc":"2.0","id":1,"method":"ping"} {})", Json(), kParseError},
      // Well-formed, but not a JSON-RPC request: its id is still answered.
      {"wrong version", R"({"jsonrpc":"1.0","id":"a","method":"ping"})", Json("a"), kInvalidRequest},
      {"empty method", R"({"jsonrpc":"2.0","id":3,"method":""})", Json(3), kInvalidRequest},
      {"object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", Json(), kInvalidRequest},
      {"unknown method", R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})", Json(4), kMethodNotFound},
      {"unknown tool", R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"x"}})", Json(5),
       kInvalidParams},
  };
  for (const Case& c : cases) {
    server.Send(c.line + "\n");
    Json answer = server.Next();
    EXPECT_EQ(answer.Get("id"), c.id) << c.name;
    EXPECT_EQ(answer.Get("error").Get("code"), Json(c.code)) << c.name;
  }
  EXPECT_TRUE(server.Quiet(100ms));
  // The last line may end without a line feed.
  server.Send(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"api_get_state"}})");
  server.CloseInput();
  Json state = server.Next();
  EXPECT_EQ(state.Get("id"), Json(9));
  EXPECT_EQ(state.Get("result").Get("content").Items()[0].Get("text").AsString(), R"({"revision":1})");
  EXPECT_EQ(server.ExitCode(), 0);
}

TEST(McpStdioTest, FourCallsAtOnceDistinctIdsAndCancellation) {
  StdioServer server;
  // 1 and "1" are different ids.
  for (std::string_view id : {"1", "\"1\"", "2", "3"}) server.Send(CallLine(id));
  server.Send(CallLine("4"));
  Json refused = server.Next();
  EXPECT_EQ(refused.Get("id"), Json(4));
  EXPECT_EQ(refused.Get("error").Get("code"), Json(kServerError));
  EXPECT_EQ(refused.Get("error").Get("message").AsString(), kTooManyCalls);

  server.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})" "\n");
  Json cancelled = server.Next();
  EXPECT_EQ(cancelled.Get("id"), Json(1));
  EXPECT_TRUE(cancelled.Get("result").Get("isError").AsBool());

  // A running id cannot be reused; a finished one can.
  server.Send(CallLine("2"));
  Json duplicate = server.Next();
  EXPECT_EQ(duplicate.Get("id"), Json(2));
  EXPECT_EQ(duplicate.Get("error").Get("message").AsString(), kDuplicateId);
  server.Send(CallLine("\"1\"", "api_get_state"));
  EXPECT_EQ(server.Next().Get("error").Get("message").AsString(), kDuplicateId);
  server.Send(CallLine("1", "api_get_state"));
  Json reused = server.Next();
  EXPECT_EQ(reused.Get("id"), Json(1));
  EXPECT_FALSE(reused.Get("result").Has("isError"));
  // Every call reached the core; a blocked call's thread may get there a
  // little after a later call has been answered (slowly in sanitizer builds).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.calls() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(server.calls(), 5);

  // The end of the input answers every call still running, then exits 0.
  server.CloseInput();
  std::set<std::string> ended;
  for (int i = 0; i < 3; ++i) {
    Json answer = server.Next();
    EXPECT_TRUE(answer.Get("result").Get("isError").AsBool());
    ended.insert(base::WriteJson(answer.Get("id")));
  }
  EXPECT_EQ(ended, (std::set<std::string>{"\"1\"", "2", "3"}));
  EXPECT_EQ(server.ExitCode(), 0);
}

TEST(McpStdioTest, AnOverlongLineEndsTheServer) {
  StdioServer server(160);
  server.Send(CallLine("1"));
  server.Send(std::string(100, ' ') + std::string(100, 'x'));  // no line feed within 160 bytes
  Json running = server.Next();
  Json failure = server.Next();
  // The running call is answered before the input failure.
  EXPECT_EQ(running.Get("id"), Json(1));
  EXPECT_EQ(failure.Get("id"), Json());
  EXPECT_EQ(failure.Get("error").Get("code"), Json(kParseError));
  EXPECT_EQ(failure.Get("error").Get("message").AsString(), kInputFailure);
  EXPECT_EQ(server.ExitCode(), 1);
}

TEST(McpStdioTest, AnInterruptEndsAWaitingRead) {
  StdioServer server;
  server.Send(CallLine("1"));
  EXPECT_TRUE(server.Quiet(100ms));
  server.context().Cancel();  // the input stays open
  EXPECT_EQ(server.Next().Get("id"), Json(1));
  EXPECT_EQ(server.ExitCode(), 0);
}

}  // namespace
}  // namespace corvane::command::mcp
