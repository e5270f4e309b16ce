// The server against real loopback sockets: framing, bounds, time limits,
// concurrency, disconnects and shutdown.
#include "server/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/test_client.h"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;
using testing::Exchange;
using testing::RawClient;
using Clock = std::chrono::steady_clock;

std::unique_ptr<Server> MustStart(Handler handler, Options options = {}, std::string_view address = "127.0.0.1:0") {
  auto server = Server::Start(address, options, std::move(handler));
  EXPECT_TRUE(server.has_value()) << (server ? "" : server.error().message);
  return server ? std::move(*server) : nullptr;
}

Response Echo(const base::Context&, const Request& request) {
  return Response::Text(200, request.method + " " + request.path + " " + request.body);
}

std::string Get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

std::string Post(std::string_view body, std::string_view extra = "") {
  return "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

long Millis(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Records what a handler saw of its context, for tests that end requests.
struct ContextProbe {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int ended = 0;
  base::Context::End why = base::Context::End::kNone;

  // A handler that waits for its context to end (at most 20 s).
  Handler WaitingHandler() {
    return [this](const base::Context& context, const Request&) {
      {
        std::lock_guard lock(mu);
        ++started;
      }
      cv.notify_all();
      context.WaitFor(20s);
      std::lock_guard lock(mu);
      ++ended;
      why = context.Why();
      cv.notify_all();
      return Response::Text(200, "late");
    };
  }
  bool WaitStarted(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return started >= n; });
  }
  bool WaitEnded(int n, std::chrono::milliseconds within) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, within, [&] { return ended >= n; });
  }
};

// Sends bytes one at a time from its own thread until they run out, the
// connection fails or it is destroyed.
class Trickle {
 public:
  Trickle(RawClient& client, std::string bytes, std::chrono::milliseconds interval = 20ms)
      : thread_([this, &client, bytes = std::move(bytes), interval] {
          for (char c : bytes) {
            if (stop_ || !client.Send(std::string_view(&c, 1))) return;
            std::this_thread::sleep_for(interval);
          }
        }) {}
  ~Trickle() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ServerTest, ServesOnAChosenPortAndPassesTheRequestAsSent) {
  std::mutex mu;
  Request seen;
  auto server = MustStart([&](const base::Context&, const Request& request) {
    std::lock_guard lock(mu);
    seen = request;
    Response response = Response::WithBody(201, "application/json", "{}");
    response.headers.Add("X-Split", "a\r\nInjected: 1");
    response.headers.Add("Bad Name", "x");
    response.headers.Add("Content-Length", "999");
    return response;
  });
  ASSERT_TRUE(server);
  EXPECT_GT(server->port(), 0);
  EXPECT_EQ(server->Url(), "http://127.0.0.1:" + std::to_string(server->port()));

  auto response = Exchange("127.0.0.1", server->port(),
                           "POST /a%20b/c?x=1&y=%20 HTTP/1.1\r\nHost: t\r\nX-Custom: one\r\nx-custom: two\r\n"
                           "Content-Length: 5\r\n\r\nhello");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "{}");
  EXPECT_EQ(response->headers.Get("Content-Length"), "2");
  EXPECT_EQ(response->headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(response->headers.Get("X-Split"), "a  Injected: 1");
  EXPECT_FALSE(response->headers.Has("Injected"));
  EXPECT_FALSE(response->headers.Has("Bad Name"));
  EXPECT_TRUE(response->headers.Has("Date"));

  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/a%20b/c?x=1&y=%20");
  EXPECT_EQ(seen.path, "/a b/c");
  EXPECT_EQ(seen.query, "x=1&y=%20");
  EXPECT_EQ(seen.version, 11);
  EXPECT_EQ(seen.headers.Get("X-CUSTOM"), "one");
  EXPECT_EQ(seen.body, "hello");
  EXPECT_FALSE(seen.body_too_large);
  EXPECT_TRUE(seen.remote_address.starts_with("127.0.0.1:")) << seen.remote_address;
}

TEST(ServerTest, ListensOnTheIpv6Loopback) {
  std::string remote;
  auto server = Server::Start("[::1]:0", {}, [&](const base::Context&, const Request& request) {
    remote = request.remote_address;
    return Response::Text(200, "six");
  });
  if (!server) GTEST_SKIP() << "no IPv6 loopback here: " << server.error().message;
  EXPECT_EQ((*server)->Url(), "http://[::1]:" + std::to_string((*server)->port()));
  auto response = Exchange("::1", (*server)->port(), Get("/"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "six");
  EXPECT_TRUE(remote.starts_with("[::1]:")) << remote;
  // Exactly that address: nothing answers on the IPv4 loopback at that port.
  EXPECT_FALSE(RawClient("127.0.0.1", (*server)->port()).connected());
}

TEST(ServerTest, AcceptsOnlyIpLiteralsAndPortsInRange) {
  struct Case {
    std::string_view address;
    std::string host;
    int port;  // -1: refused
  };
  const Case cases[] = {
      {"127.0.0.1:0", "127.0.0.1", 0},  {"[::1]:5311", "::1", 5311},   {"0.0.0.0:65535", "0.0.0.0", 65535},
      {"[::]:80", "::", 80},            {"localhost:80", "", -1},      {"127.0.0.1", "", -1},
      {"::1:80", "", -1},               {"[::1]", "", -1},             {"[::1]80", "", -1},
      {"127.0.0.1:65536", "", -1},      {"127.0.0.1:-1", "", -1},      {"127.0.0.1:", "", -1},
      {"1.2.3:80", "", -1},             {"[127.0.0.1]:80", "", -1},    {"127.0.0.1:8a", "", -1},
      {"127.0.0.1:000080", "", -1},     {"", "", -1},
  };
  for (const auto& c : cases) {
    auto got = ParseListenAddress(c.address);
    ASSERT_EQ(got.has_value(), c.port >= 0) << c.address;
    if (got) {
      EXPECT_EQ(got->first, c.host) << c.address;
      EXPECT_EQ(got->second, c.port) << c.address;
    } else {
      EXPECT_EQ(got.error().message, "수신 주소를 확인하세요: " + std::string(c.address));
    }
  }
  auto first = MustStart(Echo);
  ASSERT_TRUE(first);
  auto busy = Server::Start(first->address(), {}, Echo);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().message.starts_with(first->address() + "에서 수신하지 못했습니다: ")) << busy.error().message;
}

TEST(ServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  auto server = MustStart(Echo);
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  ASSERT_TRUE(client.Send(Get("/one") + Post("two") + Get("/three")));
  for (std::string_view want : {"GET /one ", "POST /p two", "GET /three "}) {
    auto response = client.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, want);
    EXPECT_FALSE(response->headers.Has("Connection"));
  }
  ASSERT_TRUE(client.Send(Get("/again")));
  auto again = client.Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "GET /again ");

  // "Connection: close" and HTTP/1.0 without keep-alive end the connection.
  for (std::string request : {Get("/", "Connection: close\r\n"), std::string("GET / HTTP/1.0\r\n\r\n")}) {
    RawClient once("127.0.0.1", server->port());
    ASSERT_TRUE(once.Send(request));
    auto response = once.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->headers.Get("Connection"), "close");
    EXPECT_TRUE(once.WaitClosed(2s));
  }
  RawClient old("127.0.0.1", server->port());
  ASSERT_TRUE(old.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  auto a = old.Read();
  auto b = old.Read();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->head.starts_with("HTTP/1.0 200 OK"));
  EXPECT_EQ(a->headers.Get("Connection"), "keep-alive");
  EXPECT_EQ(b->body, "GET /b ");
}

TEST(ServerTest, HeadAndBodilessStatusesSendNoBody) {
  auto server = MustStart([](const base::Context&, const Request& request) {
    if (request.path == "/none") return Response::Text(204, "ignored");
    return Response::Text(200, "twelve bytes");
  });
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  // Were a body sent after either head, the next answer would not parse.
  ASSERT_TRUE(client.Send("HEAD /x HTTP/1.1\r\nHost: t\r\n\r\n" + Get("/none") + Get("/x")));
  auto head = client.Read(5s, /*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.Get("Content-Length"), "12");
  auto none = client.Read(5s, /*head_only=*/true);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 204);
  EXPECT_FALSE(none->headers.Has("Content-Length"));
  auto full = client.Read();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->body, "twelve bytes");
}

TEST(ServerTest, MalformedRequestsAreRefusedAndClosed) {
  std::atomic<int> calls{0};
  auto server = MustStart([&](const base::Context&, const Request&) {
    ++calls;
    return Response::Text(200, "no");
  });
  ASSERT_TRUE(server);
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET relative HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    RawClient client("127.0.0.1", server->port());
    ASSERT_TRUE(client.Send(c.request));
    auto response = client.Read();
    ASSERT_TRUE(response) << c.request;
    EXPECT_EQ(response->status, c.status) << c.request;
    EXPECT_EQ(response->headers.Get("Connection"), "close") << c.request;
    EXPECT_TRUE(client.WaitClosed(2s)) << c.request;
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(ServerTest, AHandlerThatThrowsIsAnswered500) {
  auto server = MustStart([](const base::Context&, const Request&) -> Response { throw std::runtime_error("boom"); });
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  ASSERT_TRUE(client.Send(Get("/")));
  auto response = client.Read();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_TRUE(client.WaitClosed(2s));
}

TEST(ServerTest, HeadersOverTheBoundAre431) {
  Options options;
  options.max_header_bytes = 1024;
  auto server = MustStart(Echo, options);
  ASSERT_TRUE(server);
  auto fits = Exchange("127.0.0.1", server->port(), Get("/", "X-Fill: " + std::string(900, 'a') + "\r\n"));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);

  RawClient client("127.0.0.1", server->port());
  ASSERT_TRUE(client.Send(Get("/", "X-Fill: " + std::string(2000, 'a') + "\r\n")));
  auto refused = client.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 431);
  EXPECT_TRUE(client.WaitClosed(3s));
}

TEST(ServerTest, BodiesOverTheBoundReachTheHandlerFlaggedAndCloseTheConnection) {
  Options options;
  options.max_body_bytes = 1000;
  auto server = MustStart(
      [](const base::Context&, const Request& request) {
        if (request.body_too_large) return Response::Text(413, "too large, " + std::to_string(request.body.size()));
        return Response::Text(200, std::to_string(request.body.size()));
      },
      options);
  ASSERT_TRUE(server);
  auto chunked = [](std::string_view body) {
    std::string out = "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 300) {
      auto part = body.substr(at, 300);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      out += size + std::string(part) + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::string request;
    std::string body;
    bool closes;
  };
  const Case cases[] = {
      {"declared at the bound", Post(std::string(1000, 'x')), "1000", false},
      {"declared over the bound", Post(std::string(1001, 'x')), "too large, 0", true},
      {"chunked at the bound", chunked(std::string(1000, 'x')), "1000", false},
      {"chunked over the bound", chunked(std::string(5000, 'x')), "too large, 0", true},
  };
  for (const auto& c : cases) {
    RawClient client("127.0.0.1", server->port());
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    auto response = client.Read();
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->body, c.body) << c.name;
    EXPECT_EQ(response->headers.Get("Connection") == "close", c.closes) << c.name;
    if (c.closes) {
      EXPECT_TRUE(client.WaitClosed(3s)) << c.name;
    }
  }

  // A client still sending a large body when the refusal comes gets the
  // refusal, not a reset connection.
  RawClient pushing("127.0.0.1", server->port());
  std::string big(4 << 20, 'y');
  ASSERT_TRUE(pushing.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n"));
  std::thread sender([&] { pushing.Send(big); });
  auto refused = pushing.Read();
  sender.join();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
}

TEST(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  Options options;
  options.max_body_bytes = 100;
  auto server = MustStart(Echo, options);
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  ASSERT_TRUE(client.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = client.Read(5s);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(client.Send("body"));
  auto final_answer = client.Read();
  ASSERT_TRUE(final_answer);
  EXPECT_EQ(final_answer->body, "POST /p body");

  // Over the bound the final answer comes at once, without inviting the body.
  RawClient refused("127.0.0.1", server->port());
  ASSERT_TRUE(refused.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 101\r\nExpect: 100-continue\r\n\r\n"));
  auto answer = refused.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "POST /p ");
}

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
  EXPECT_TRUE(client.WaitClosed(3s));
  long elapsed = Millis(Clock::now() - start);
  EXPECT_GE(elapsed, 380);
  EXPECT_LT(elapsed, 1500);

  // A connection that never sends anything is closed without an answer.
  RawClient silent("127.0.0.1", server->port());
  start = Clock::now();
  EXPECT_TRUE(silent.WaitClosed(3s));
  EXPECT_TRUE(silent.received.empty());
  EXPECT_GE(Millis(Clock::now() - start), 350);
}

TEST(ServerTest, ASlowBodyGets408WhenTheReadTimeRunsOut) {
  Options options;
  options.header_timeout = 200ms;
  options.read_timeout = 600ms;
  auto server = MustStart(Echo, options);
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  auto start = Clock::now();
  ASSERT_TRUE(client.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n"));
  Trickle trickle(client, std::string(100, 'x'), 50ms);
  auto response = client.Read(3s);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 408);
  long elapsed = Millis(Clock::now() - start);
  EXPECT_GE(elapsed, 550);
  EXPECT_LT(elapsed, 1500);
}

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
  auto start = Clock::now();
  EXPECT_TRUE(client.WaitClosed(3s));
  EXPECT_TRUE(client.received.empty());
  long elapsed = Millis(Clock::now() - start);
  EXPECT_GE(elapsed, 650);
  EXPECT_LT(elapsed, 1500);
}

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
  std::this_thread::sleep_for(50ms);

  auto start = Clock::now();
  std::thread stopper([&] { server->Shutdown(1s); });
  // The idle connection closes at once, the quick request gets its answer.
  EXPECT_TRUE(idle.WaitClosed(500ms));
  auto answer = quick.Read(2s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "quick done");
  EXPECT_EQ(answer->headers.Get("Connection"), "close");
  stopper.join();
  long elapsed = Millis(Clock::now() - start);
  EXPECT_GE(elapsed, 950);
  EXPECT_LT(elapsed, 1400);
  ASSERT_TRUE(probe.WaitEnded(1, 1s));
  EXPECT_EQ(probe.why, base::Context::End::kCancelled);
  EXPECT_TRUE(slow.WaitClosed(1s));
  EXPECT_TRUE(slow.received.empty());
  EXPECT_FALSE(RawClient("127.0.0.1", port).connected());
  server->Shutdown();  // a second call returns at once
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
  server.reset();
  EXPECT_LT(Millis(Clock::now() - start), 300);
  for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(1s));
}

}  // namespace
}  // namespace corvane::server
