// Test helpers for the server's tests: starting a server, building raw
// requests, a handler that waits for its context, and a slow sender.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/server.h"
#include "server/test_client.h"

namespace corvane::server::testing {

using Clock = std::chrono::steady_clock;

inline std::unique_ptr<Server> MustStart(Handler handler, Options options = {}, std::string_view address = "127.0.0.1:0") {
  auto server = Server::Start(address, options, std::move(handler));
  EXPECT_TRUE(server.has_value()) << (server ? "" : server.error().message);
  return server ? std::move(*server) : nullptr;
}

inline Response Echo(const base::Context&, const Request& request) {  // answers "<method> <path> <body>"
  return Response::Text(200, request.method + " " + request.path + " " + request.body);
}

inline std::string Get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

inline std::string Post(std::string_view body, std::string_view extra = "") {
  return "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

inline long Millis(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// Records what a handler saw of its context, for tests that end requests.
struct ContextProbe {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int ended = 0;
  base::Context::End why = base::Context::End::kNone;

  // A handler that waits for its context to end (at most 20 s).
  Handler WaitingHandler() {
    using namespace std::chrono_literals;
    return [this](const base::Context& context, const Request&) {
      {
        std::lock_guard lock(mu);
        ++started;
      }
      cv.notify_all();
      context.WaitFor(std::chrono::seconds(20));
      std::lock_guard lock(mu);
      ++ended;
      why = context.Why();
      cv.notify_all();
      return Response::Text(200, "late");
    };
  }
  bool WaitStarted(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return started >= n; });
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
  Trickle(RawClient& client, std::string bytes, std::chrono::milliseconds interval = std::chrono::milliseconds(20))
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

}  // namespace corvane::server::testing
