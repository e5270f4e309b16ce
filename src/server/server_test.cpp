// The server against real loopback sockets: addresses, framing, bounds.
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

// The handler adds three fields the server must not pass through as given: a value holding CR LF,
// a name with a space, and a Content-Length that disagrees with the real body.
TEST(ServerTest, ServesOnAChosenPortAndPassesTheRequestAsSent) {
  std::mutex mu;
  Request seen;
  auto server = MustStart([&](const base::Context&, const Request& request) {
    std::lock_guard lock(mu);
    seen = request;
    Response response = Response::WithBody(201, "application/json", "{}");
    // The expectation below shows CR and LF each become a space, giving "a  Injected: 1" on one
    // line, so no separate Injected field reaches the client.
    response.headers.Add("X-Split", "a\r\nInjected: 1");
    response.headers.Add("Bad Name", "x");
    // The server writes the real length, 2 for "{}", in place of this 999.
    response.headers.Add("Content-Length", "999");
    return response;
  });
  ASSERT_TRUE(server);
  EXPECT_GT(server->port(), 0);
  EXPECT_EQ(server->Url(), "http://127.0.0.1:" + std::to_string(server->port()));

  // Two fields differ only in case; the lookup below ignores case and returns the first, "one".
  // The target keeps its escapes, while path is decoded and query is left raw.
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
  // HTTP/1.1 is reported as the number 11.
  EXPECT_EQ(seen.version, 11);
  EXPECT_EQ(seen.headers.Get("X-CUSTOM"), "one");
  EXPECT_EQ(seen.body, "hello");
  EXPECT_EQ(seen.body_status, BodyStatus::kComplete);
  EXPECT_TRUE(seen.remote_address.starts_with("127.0.0.1:")) << seen.remote_address;
}

// Port 0 lets the system choose a free port; binding the IPv6 loopback can fail on hosts without
// it, so the test is skipped then rather than failed.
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

// Each case gives the expected host and port, or -1 when parsing must fail.
TEST(ServerTest, AcceptsOnlyIpLiteralsAndPortsInRange) {
  struct Case {
    std::string_view address;
    std::string host;
    int port;  // -1: refused
  };
  // Refused forms include host names, a missing or empty port, IPv6 without brackets, IPv4 inside
  // brackets, three-part IPv4, ports past 65535 or with leading zeros, and the empty string.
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
      // Every refusal uses the same fixed text followed by the address exactly as given.
      EXPECT_EQ(got.error().message, "수신 주소를 확인하세요: " + std::string(c.address));
    }
  }
  // Starting a second server on the address the first already holds must fail, with a message that
  // begins with that address.
  auto first = MustStart(Echo);
  ASSERT_TRUE(first);
  auto busy = Server::Start(first->address(), {}, Echo);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().message.starts_with(first->address() + "에서 수신하지 못했습니다: ")) << busy.error().message;
}

// The three requests go out in one send, so the server must split them itself and answer in order
// on the same connection.
TEST(ServerTest, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  auto server = MustStart(Echo);
  ASSERT_TRUE(server);
  RawClient client("127.0.0.1", server->port());
  ASSERT_TRUE(client.Send(Get("/one") + Post("two") + Get("/three")));
  // The expected bodies show Echo answering with method, path and body joined by spaces; a GET has
  // an empty body, hence the trailing space.
  for (std::string_view want : {"GET /one ", "POST /p two", "GET /three "}) {
    auto response = client.Read();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, want);
    // HTTP/1.1 keeps the connection by default, so the answers carry no Connection field.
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
  // An HTTP/1.0 client that asks for keep-alive gets an HTTP/1.0 status line and Connection:
  // keep-alive echoed, and its second pipelined request is still served.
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
  // head_only stops Read from waiting for the 12 bytes the Content-Length promises, since HEAD
  // answers carry the length but no body.
  auto head = client.Read(5s, /*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->headers.Get("Content-Length"), "12");
  auto none = client.Read(5s, /*head_only=*/true);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 204);
  // A 204 answer carries no Content-Length and drops the handler's "ignored" body.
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
  // The cases are a line that is no request line, a bad percent escape, a target not starting with
  // a slash, a field line without a colon, a non-numeric Content-Length, and an unsupported
  // version.
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET relative HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400},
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
  // None of these reached the handler: the server answers them itself.
  EXPECT_EQ(calls.load(), 0);
}

// The exception becomes a 500 answer and the connection is closed afterwards.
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
  // With a 1024-byte bound on the head, a 900-byte field fits and a 2000-byte one gets 431.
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

// Unlike head errors, body problems still call the handler, which sees body_status and, over the
// bound, an empty body ("too large, 0").
TEST(ServerTest, BodiesOverTheBoundOrUnreadableReachTheHandlerFlaggedAndCloseTheConnection) {
  Options options;
  options.max_body_bytes = 1000;
  auto server = MustStart(
      [](const base::Context&, const Request& request) {
        if (request.body_status == BodyStatus::kTooLarge) {
          return Response::Text(413, "too large, " + std::to_string(request.body.size()));
        }
        if (request.body_status == BodyStatus::kUnreadable) return Response::Text(400, "unreadable");
        return Response::Text(200, std::to_string(request.body.size()));
      },
      options);
  ASSERT_TRUE(server);
  // Splits the body into chunks of at most 300 bytes with hexadecimal sizes; 1000 bytes become
  // chunks of 12c, 12c, 12c and 64, then the closing zero chunk.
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
      {"broken chunk framing", "POST /p HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "unreadable",
       true},
  };
  for (const auto& c : cases) {
    RawClient client("127.0.0.1", server->port());
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    auto response = client.Read();
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->body, c.body) << c.name;
    // Bodies at the bound leave the connection open; those over it or unreadable end it with
    // Connection: close.
    EXPECT_EQ(response->headers.Get("Connection") == "close", c.closes) << c.name;
    if (c.closes) {
      EXPECT_TRUE(client.WaitClosed(3s)) << c.name;
    }
  }

  // A client still sending a large body when the refusal comes gets the
  // refusal, not a reset connection.
  RawClient pushing("127.0.0.1", server->port());
  // The 4 MiB body is sent from another thread because Send would block once socket buffers fill,
  // while this thread must be free to read the early answer.
  std::string big(4 << 20, 'y');
  ASSERT_TRUE(pushing.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n"));
  std::thread sender([&] { pushing.Send(big); });
  auto refused = pushing.Read();
  sender.join();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
}

// With Expect: 100-continue, a body within the bound first gets the interim 100, and Read returns
// that without looking for a body because its status is below 200.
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
  // 101 bytes passes the 100-byte bound, so no 100 is sent and Echo runs at once with an empty
  // body, answering "POST /p " with status 200.
  ASSERT_TRUE(refused.Send("POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 101\r\nExpect: 100-continue\r\n\r\n"));
  auto answer = refused.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "POST /p ");
}

}  // namespace
}  // namespace corvane::server
