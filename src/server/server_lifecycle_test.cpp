// The server against real loopback sockets: time limits, concurrency,
// departed clients and shutdown.
#include "server/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/test_client.h"
#include "server/test_support.h"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The 408 is expected no sooner than 380ms, 20ms under the 400ms header time, as slack for timers
// and scheduling. The upper bound of 1500ms shows the header time, and not the 20s read time,
// ended the request.
TEST(ServerTest, SlowHeadersGet408WhenTheHeaderTimeRunsOut) {
  Options options;
  options.header_timeout = 400ms;
  auto server = MustStart(Echo, options);
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  auto start = Clock::now();
  Trickle trickle(client, Get("/", "X-Slow: " + std::string(200, 'a') + "\r\n"));
  std::optional<testing::RawResponse> response;
  response = client.Read(3s);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 408);
  // The Options comment for header_timeout says a client that sent part of a request gets 408. The
  // connection must then close as well.
  EXPECT_TRUE(client.WaitClosed(3s));
  long elapsed = Millis(Clock::now() - start);
  EXPECT_GE(elapsed, 380);
  EXPECT_LT(elapsed, 1500);

  // A connection that never sends anything is closed without an answer.
  RawClient silent("127.0.0.1", server->port());
  // The lower bound is 350ms, not 380ms. The header time counts from the accept, and the connect
  // came before start was taken, so the measured wait can come out shorter.
  start = Clock::now();
  EXPECT_TRUE(silent.WaitClosed(3s));
  EXPECT_TRUE(silent.received.empty());
  EXPECT_GE(Millis(Clock::now() - start), 350);
}

// The header time is shorter than the read time, but the head below goes out in one Send. Only the
// 600ms read time can then end the body, which the trickled 100 bytes do not complete in time.
TEST(ServerTest, ASlowBodyReachesTheHandlerAsUnreadableWhenTheReadTimeRunsOut) {
  Options options;
  options.header_timeout = 200ms;
  options.read_timeout = 600ms;
  auto server = MustStart(
      [](const base::Context&, const Request& request) {
        bool unreadable = request.body_status == BodyStatus::kUnreadable;
        return Response::Text(unreadable ? 400 : 200, unreadable ? "unreadable" : request.body);
      },
      options);
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  auto start = Clock::now();
  ASSERT_TRUE(client.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n"));
  Trickle trickle(client, std::string(100, 'x'), 50ms);
  auto response = client.Read(3s);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "unreadable");
  // The handler still answers, but the body was not read whole. The server therefore adds
  // "Connection: close" to the answer.
  EXPECT_EQ(response->headers.Get("Connection"), "close");
  long elapsed = Millis(Clock::now() - start);
  // The read time runs from the start of the request, and start is taken just before the head is
  // sent. The 550ms bound leaves a 50ms margin under 600ms.
  EXPECT_GE(elapsed, 550);
  EXPECT_LT(elapsed, 1500);
}

// The 400ms pause below lies between the 200ms header time and the 700ms idle time. Passing it
// shows that the wait between requests is governed by the idle time alone.
TEST(ServerTest, IdleKeptAliveConnectionsCloseAfterTheIdleTime) {
  Options options;
  options.header_timeout = 200ms;
  options.idle_timeout = 700ms;
  auto server = MustStart(Echo, options);
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  ASSERT_TRUE(client.Send(Get("/1")));
  ASSERT_TRUE(client.Read());
  // Waiting longer than the header time but within the idle time is fine.
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(client.Send(Get("/2")));
  auto second = client.Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "GET /2 ");
  // start is taken once the second answer is in, which is when the idle wait begins. A close near
  // 700ms is therefore expected, checked as at least 650ms.
  auto start = Clock::now();
  EXPECT_TRUE(client.WaitClosed(3s));
  EXPECT_TRUE(client.received.empty());
  long elapsed = Millis(Clock::now() - start);
  EXPECT_GE(elapsed, 650);
  EXPECT_LT(elapsed, 1500);
}

// The handler only ends through its context here. The 500ms write_timeout must cancel that context
// and close the connection without sending anything.
TEST(ServerTest, TheResponseTimeLimitEndsTheRequestAndClosesTheConnection) {
  Options options;
  options.write_timeout = 500ms;
  ContextProbe probe;
  auto server = MustStart(probe.WaitingHandler(), options);
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  auto start = Clock::now();
  ASSERT_TRUE(client.Send(Get("/")));
  EXPECT_TRUE(client.WaitClosed(3s));
  EXPECT_TRUE(client.received.empty());
  ASSERT_TRUE(probe.WaitEnded(1, 2s));
  EXPECT_EQ(probe.why, base::Context::End::kCancelled);
  long elapsed = Millis(Clock::now() - start);
  EXPECT_GE(elapsed, 450);
  EXPECT_LT(elapsed, 1500);
}

TEST(ServerTest, RunsRequestsConcurrently) {
  // Every handler waits until all requests have arrived; a server that ran
  // them one after another would answer 503.
  constexpr int kClients = 16;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  auto server = MustStart([&](const base::Context&, const Request&) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // Each handler waits up to 5s for all 16 arrivals. The default max_handlers of 64 leaves a
    // slot for each of the 16, so any 503 means the requests were not run side by side.
    bool all = cv.wait_for(lock, 5s, [&] { return arrived >= kClients; });
    return Response::Text(all ? 200 : 503, "");
  });
  ASSERT_TRUE(server);
  std::vector<std::thread> clients;
  std::atomic<int> ok{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      auto response = Exchange("127.0.0.1", server->port(), Get("/"));
      if (response && response->status == 200) ++ok;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), kClients);
}

TEST(ServerTest, AClientThatGoesAwayEndsItsRequestContext) {
  ContextProbe probe;
  auto server = MustStart(probe.WaitingHandler());
  ASSERT_TRUE(server);
  {
    RawClient client("127.0.0.1", server->port());
    ASSERT_TRUE(client.Send(Get("/")));
    ASSERT_TRUE(probe.WaitStarted(1));
  }
  auto closed = Clock::now();
  ASSERT_TRUE(probe.WaitEnded(1, 2s));
  EXPECT_EQ(probe.why, base::Context::End::kCancelled);
  EXPECT_LT(Millis(Clock::now() - closed), 500);
}

TEST(ServerTest, ShutdownLetsShortRequestsFinishAndEndsSlowOnesAfterTheGrace) {
  ContextProbe probe;
  auto server = MustStart([&](const base::Context& context, const Request& request) {
    if (request.path == "/slow") return probe.WaitingHandler()(context, request);
    if (request.path == "/quick") std::this_thread::sleep_for(300ms);
    return Response::Text(200, "quick done");
  });
  ASSERT_TRUE(server);
  int port = server->port();
  RawClient idle("127.0.0.1", port);
  ASSERT_TRUE(idle.Send(Get("/first")));
  ASSERT_TRUE(idle.Read());  // now between requests
  RawClient slow("127.0.0.1", port);
  ASSERT_TRUE(slow.Send(Get("/slow")));
  ASSERT_TRUE(probe.WaitStarted(1));
  RawClient quick("127.0.0.1", port);
  ASSERT_TRUE(quick.Send(Get("/quick")));
  // The pause lets "/quick" reach its handler before shutdown starts. It therefore counts as in
  // flight rather than as a connection between requests.
  std::this_thread::sleep_for(50ms);

  auto start = Clock::now();
  std::thread stopper([&] { server->Shutdown(1s); });
  // The idle connection closes at once, the quick request gets its answer.
  EXPECT_TRUE(idle.WaitClosed(500ms));
  auto answer = quick.Read(2s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "quick done");
  // Once stopping is set, an answer sent during the grace period also closes its connection.
  EXPECT_EQ(answer->headers.Get("Connection"), "close");
  stopper.join();
  long elapsed = Millis(Clock::now() - start);
  // Shutdown cannot return before the 1s grace is over, because "/slow" holds it for the whole
  // period. The 950ms bound leaves a 50ms margin.
  EXPECT_GE(elapsed, 950);
  EXPECT_LT(elapsed, 1400);
  ASSERT_TRUE(probe.WaitEnded(1, 1s));
  EXPECT_EQ(probe.why, base::Context::End::kCancelled);
  EXPECT_TRUE(slow.WaitClosed(1s));
  EXPECT_TRUE(slow.received.empty());
  EXPECT_FALSE(RawClient("127.0.0.1", port).connected());
  // The stopped flag set by the first call makes this call return at once.
  server->Shutdown();  // a second call returns at once
}

TEST(ServerTest, ShutdownClosesTheListeningSocketBeforeItReturns) {
  // Repeated, because a close left to the event loops could lose the race
  // against their stop.
  for (int i = 0; i < 20; ++i) {
    auto server = MustStart(Echo);
    ASSERT_TRUE(server);
    server->Shutdown();
    // Shutdown waits for the acceptor's close on its own loop through a promise. A connect made
    // after it returns must therefore fail.
    EXPECT_FALSE(RawClient("127.0.0.1", server->port()).connected()) << "round " << i;
  }
}

TEST(ServerTest, ShutdownWithNothingInFlightIsImmediate) {
  auto server = MustStart(Echo);
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawClient>("127.0.0.1", server->port()));
    ASSERT_TRUE(clients.back()->Send(Get("/")));
    ASSERT_TRUE(clients.back()->Read());
  }
  clients.push_back(std::make_unique<RawClient>("127.0.0.1", server->port()));  // nothing sent yet
  std::this_thread::sleep_for(50ms);
  auto start = Clock::now();
  // Destroying the server calls Shutdown. Every connection is between requests or has sent
  // nothing, so OnStopping closes them all, and the wait on connections ends long before the 1s
  // grace.
  server.reset();
  EXPECT_LT(Millis(Clock::now() - start), 300);
  for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(1s));
}

}  // namespace
}  // namespace corvane::server
