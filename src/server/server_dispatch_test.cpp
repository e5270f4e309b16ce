// The server's paths that both ways of running handlers share, over real
// loopback sockets with the connections spread over two event loops: kept-
// alive and pipelined requests, bodies, the header time of a later request on
// a kept-alive connection, and handlers that throw.
#include "server/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/test_client.h"
#include "server/test_support.h"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class DispatchTest : public ::testing::TestWithParam<Dispatch> {
 protected:
  Options WithDispatch(Options options = {}) {
    options.dispatch = GetParam();
    options.io_threads = 2;
    return options;
  }
};

TEST_P(DispatchTest, ManyKeptAliveConnectionsGetEachAnswerInOrder) {
  auto server = MustStart(Echo, WithDispatch());
  ASSERT_TRUE(server);
  constexpr int kClients = 12;
  constexpr int kRounds = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      RawClient client("127.0.0.1", server->port());
      for (int i = 0; i < kRounds; ++i) {
        std::string path = "/" + std::to_string(c) + "/" + std::to_string(i);
        // Every fourth round sends two requests in one write.
        bool pipelined = i % 4 == 0;
        std::string bytes = Get(path) + (pipelined ? Post("body " + path) : "");
        if (!client.Send(bytes)) {
          ++wrong;
          return;
        }
        auto first = client.Read();
        if (!first || first->body != "GET " + path + " ") ++wrong;
        if (!pipelined) continue;
        auto second = client.Read();
        if (!second || second->body != "POST /p body " + path) ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_P(DispatchTest, ALaterRequestOnAKeptAliveConnectionHasTheHeaderTime) {
  Options options;
  options.header_timeout = 300ms;
  options.idle_timeout = 5s;
  auto server = MustStart(Echo, WithDispatch(options));
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  ASSERT_TRUE(client.Send(Get("/first")));
  ASSERT_TRUE(client.Read());
  // The long idle deadline of the wait between requests gives way to the
  // short header deadline once the next request starts.
  auto start = Clock::now();
  Trickle trickle(client, Get("/", "X-Slow: " + std::string(200, 'a') + "\r\n"));
  auto response = client.Read(3s);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 408);
  long elapsed = Millis(Clock::now() - start);
  EXPECT_GE(elapsed, 280);
  EXPECT_LT(elapsed, 1500);
}

TEST_P(DispatchTest, BodiesOverTheBoundAndThrowingHandlersCloseTheConnection) {
  Options options;
  options.max_body_bytes = 16;
  auto server = MustStart(
      [](const base::Context&, const Request& request) -> Response {
        if (request.path == "/throw") throw std::runtime_error("no");
        bool too_large = request.body_status == BodyStatus::kTooLarge;
        return Response::Text(too_large ? 413 : 200, request.body);
      },
      WithDispatch(options));
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  ASSERT_TRUE(client.Send(Post("small")));
  auto small = client.Read();
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "small");
  ASSERT_TRUE(client.Send(Post(std::string(64, 'x'))));
  auto large = client.Read();
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(large->headers.Get("Connection"), "close");
  EXPECT_TRUE(client.WaitClosed(3s));

  auto thrown = Exchange("127.0.0.1", server->port(), Get("/throw"));
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->status, 500);
  EXPECT_EQ(thrown->headers.Get("Connection"), "close");
}

INSTANTIATE_TEST_SUITE_P(BothWays, DispatchTest, ::testing::Values(Dispatch::kOwnThread, Dispatch::kIoThread),
                         [](const ::testing::TestParamInfo<Dispatch>& param_info) {
                           return param_info.param == Dispatch::kIoThread ? "IoThread" : "OwnThread";
                         });

}  // namespace
}  // namespace corvane::server
