// The server's defences against hostile or numerous clients, over real
// loopback sockets: the head check before any body is read, the shared body
// budget, the handler cap, the connection cap, and the fields every answer
// carries.
#include "server/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/test_client.h"
#include "server/test_support.h"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// A handler that holds every request until Release, so that tests can keep
// bodies and handler slots in use.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int inside = 0;

  Handler Holding() {
    return [this](const base::Context& context, const Request& request) {
      std::unique_lock lock(mu);
      ++inside;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return open || context.Done(); });
      return Response::Text(200, std::to_string(request.body.size()));
    };
  }
  bool WaitInside(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return inside >= n; });
  }
  void Release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

Options WithSecurityFields(Options options = {}) {
  options.answer_headers.Add("X-Frame-Options", "DENY");
  options.answer_headers.Add("X-Content-Type-Options", "nosniff");
  return options;
}

TEST(ServerLimitsTest, TheHeadCheckRefusesBeforeAnyBodyIsInvitedOrRead) {
  std::atomic<int> handled{0};
  Options options = WithSecurityFields();
  options.head_check = [](const Request& head) -> std::optional<Response> {
    EXPECT_TRUE(head.body.empty());
    if (head.headers.Get("X-Key") == "ok") return std::nullopt;
    return Response::Text(401, "Unauthorized");
  };
  auto server = MustStart(
      [&](const base::Context&, const Request& request) {
        ++handled;
        return Response::Text(200, request.body);
      },
      options);
  ASSERT_TRUE(server);

  // A refused upload that waits for "100 Continue" gets the refusal instead,
  // and the connection closes although the body never came.
  RawClient waiting("127.0.0.1", server->port());
  ASSERT_TRUE(waiting.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 41943040\r\nExpect: 100-continue\r\n\r\n"));
  auto refused = waiting.Read(2s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->headers.Get("Connection"), "close");
  EXPECT_EQ(refused->headers.Get("X-Frame-Options"), "DENY");
  EXPECT_TRUE(waiting.WaitClosed(3s));

  // One that sends its body at once is closed without the body being read:
  // the answer comes while most of it is still unsent.
  RawClient pushing("127.0.0.1", server->port());
  std::string big(8 << 20, 'y');
  ASSERT_TRUE(pushing.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n"));
  std::thread sender([&] { pushing.Send(big); });
  auto early = pushing.Read(3s);
  sender.join();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 401);
  EXPECT_EQ(handled.load(), 0);

  // An accepted head is invited and read as before.
  RawClient allowed("127.0.0.1", server->port());
  ASSERT_TRUE(allowed.Send("POST /p HTTP/1.1\r\nHost: t\r\nX-Key: ok\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = allowed.Read(2s);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(allowed.Send("body"));
  auto answer = allowed.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "body");
  EXPECT_EQ(answer->headers.Get("X-Content-Type-Options"), "nosniff");
}

TEST(ServerLimitsTest, TheServersOwnAnswersCarryTheAnswerFields) {
  Options options = WithSecurityFields();
  options.max_header_bytes = 1024;
  options.header_timeout = 300ms;
  auto server = MustStart(Echo, options);
  ASSERT_TRUE(server);
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"malformed", "GARBAGE\r\n\r\n", 400},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"header over its bound", Get("/", "X-Fill: " + std::string(2000, 'a') + "\r\n"), 431},
      {"header time out", "GET / HTTP/1.1\r\nHost: t\r\n", 408},
      {"HTTP/1.0 may leave Host out", "GET / HTTP/1.0\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    RawClient client("127.0.0.1", server->port());
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    auto response = client.Read(3s);
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(response->headers.Get("X-Frame-Options"), "DENY") << c.name;
    EXPECT_EQ(response->headers.Get("X-Content-Type-Options"), "nosniff") << c.name;
  }
}

TEST(ServerLimitsTest, BodiesPastTheSharedBudgetAre503UntilHeldOnesAreDone) {
  Gate gate;
  Options options = WithSecurityFields();
  options.max_body_bytes_held = 1000;
  auto server = MustStart(gate.Holding(), options);
  ASSERT_TRUE(server);

  RawClient holder("127.0.0.1", server->port());
  ASSERT_TRUE(holder.Send(Post(std::string(800, 'a'))));
  ASSERT_TRUE(gate.WaitInside(1));

  std::string chunked = "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n12c\r\n" +
                        std::string(300, 'c') + "\r\n0\r\n\r\n";
  for (const std::string& request : {Post(std::string(300, 'b')), chunked}) {
    RawClient client("127.0.0.1", server->port());
    ASSERT_TRUE(client.Send(request));
    auto busy = client.Read(3s);
    ASSERT_TRUE(busy) << request.substr(0, 60);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(busy->headers.Get("Retry-After"), "1");
    EXPECT_EQ(busy->headers.Get("X-Frame-Options"), "DENY");
    EXPECT_TRUE(client.WaitClosed(3s));
  }
  // A body that fits in what is left still passes.
  RawClient fits("127.0.0.1", server->port());
  ASSERT_TRUE(fits.Send(Post(std::string(200, 'd'))));
  ASSERT_TRUE(gate.WaitInside(2));

  gate.Release();
  auto held = holder.Read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "800");
  auto small = fits.Read();
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "200");
  auto later = Exchange("127.0.0.1", server->port(), Post(std::string(900, 'e')));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
  EXPECT_EQ(later->body, "900");
}

TEST(ServerLimitsTest, RequestsPastTheHandlerCapAre503AndSpawnNoThread) {
  Gate gate;
  Options options;
  options.max_handlers = 3;
  auto server = MustStart(gate.Holding(), options);
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<RawClient>("127.0.0.1", server->port()));
    ASSERT_TRUE(busy.back()->Send(Get("/")));
  }
  ASSERT_TRUE(gate.WaitInside(3));
  for (int i = 0; i < 5; ++i) {
    auto refused = Exchange("127.0.0.1", server->port(), Get("/"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
  }
  gate.Release();
  for (auto& client : busy) {
    auto answer = client->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  {
    std::lock_guard lock(gate.mu);
    EXPECT_EQ(gate.inside, 3);  // refused requests never reached a handler
  }
  auto again = Exchange("127.0.0.1", server->port(), Get("/"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST(ServerLimitsTest, ClientsThatWaitForEachAnswerNeverMeetTheHandlerCap) {
  // As many clients as handler slots, each sending its next request as soon
  // as it has the answer: a slot still held while the answer is written
  // would turn some of those requests into 503s.
  constexpr int kClients = 2;
  constexpr int kRounds = 1000;
  Options options;
  options.max_handlers = kClients;
  auto server = MustStart(Echo, options);
  ASSERT_TRUE(server);
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      RawClient client("127.0.0.1", server->port());
      for (int i = 0; i < kRounds; ++i) {
        std::optional<RawResponse> answer;
        if (client.Send(Get("/"))) answer = client.Read();
        if (!answer || answer->status != 200) {
          ++refused;
          return;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(refused.load(), 0);
}

TEST(ServerLimitsTest, AtTheConnectionCapTheOldestWaitingConnectionMakesRoom) {
  Options options;
  options.max_connections = 4;
  auto server = MustStart(Echo, options);
  ASSERT_TRUE(server);
  // Four connections that send nothing (or only part of a head) fill the cap.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawClient>("127.0.0.1", server->port()));
    if (i == 1) {
      ASSERT_TRUE(idle.back()->Send("GET / HTT"));
    }
    std::this_thread::sleep_for(30ms);  // a clear order of age
  }
  std::this_thread::sleep_for(250ms);  // long enough idle to be closed for room
  RawClient fresh("127.0.0.1", server->port());
  ASSERT_TRUE(fresh.Send(Get("/fresh")));
  auto answer = fresh.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "GET /fresh ");
  EXPECT_TRUE(idle[0]->WaitClosed(2s));
  // The next arrival takes the next oldest, the one with half a head; the
  // kept-alive newcomer has waited least and stays.
  std::this_thread::sleep_for(250ms);
  auto second = Exchange("127.0.0.1", server->port(), Get("/second"));
  ASSERT_TRUE(second);
  EXPECT_TRUE(idle[1]->WaitClosed(2s));
  EXPECT_FALSE(idle[3]->WaitClosed(200ms));
  ASSERT_TRUE(fresh.Send(Get("/again")));
  EXPECT_TRUE(fresh.Read());
}

TEST(ServerLimitsTest, WhenEveryConnectionIsBusyNewOnesWaitUntilOneCloses) {
  Gate gate;
  Options options;
  options.max_connections = 3;
  auto server = MustStart(gate.Holding(), options);
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<RawClient>("127.0.0.1", server->port()));
    ASSERT_TRUE(busy.back()->Send(Get("/", "Connection: close\r\n")));
  }
  ASSERT_TRUE(gate.WaitInside(3));
  // The system queues newcomers; the server closes no busy connection and
  // takes at most the one connection its pending accept had already taken.
  std::vector<std::unique_ptr<RawClient>> late;
  for (int i = 0; i < 3; ++i) {
    late.push_back(std::make_unique<RawClient>("127.0.0.1", server->port()));
    ASSERT_TRUE(late.back()->connected());
    ASSERT_TRUE(late.back()->Send(Get("/late", "Connection: close\r\n")));
  }
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard lock(gate.mu);
    EXPECT_LE(gate.inside, 4);
  }
  for (auto& client : busy) EXPECT_TRUE(client->received.empty());
  gate.Release();
  for (auto& client : busy) {
    auto answer = client->Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  for (auto& client : late) {
    auto answer = client->Read(3s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
}

}  // namespace
}  // namespace corvane::server
