// The mock server's HTTP side: limits, the handling of one call, counters and
// shutdown. Routes come from routes.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>

#include "mockserver/mockserver.h"
#include "mockserver/routes.h"
#include "model/model.h"
#include "server/server.h"

namespace corvane::mockserver {

namespace {

using namespace std::chrono_literals;
using base::Json;

// A request body is read (and dropped) up to this size; a larger one is
// refused.
constexpr std::size_t kMaxRequestBody = std::size_t{1} << 20;
// Every call ends within the write time limit after its head arrived, so a
// shutdown never needs to wait longer than this for calls in flight.
constexpr auto kWriteTimeout = 10s;
constexpr auto kCloseGrace = 1s;

server::Options ServerOptions() {
  server::Options options;
  options.header_timeout = 5s;
  options.read_timeout = 10s;
  options.write_timeout = kWriteTimeout;
  options.idle_timeout = 30s;
  options.max_header_bytes = 65536;
  options.max_body_bytes = kMaxRequestBody;
  // Handlers answer at once from memory and never block, so they run on the
  // I/O threads without a hand-over to a thread of their own.
  options.dispatch = server::Dispatch::kIoThread;
  // Any origin may call the mock, and every answer (the server's own
  // refusals included) says so.
  options.answer_headers.Add("Access-Control-Allow-Origin", "*");
  options.answer_headers.Add("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS");
  options.answer_headers.Add("Access-Control-Allow-Headers", "*");
  options.answer_headers.Add("Access-Control-Max-Age", "600");
  options.answer_headers.Add("X-Content-Type-Options", "nosniff");
  return options;
}

std::string Rfc3339Utc(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

// An answer after which the connection closes: the request's body was not
// read whole, so what follows on the connection is no request.
server::Response Refusal(int status, std::string text) {
  server::Response response = server::Response::Text(status, std::move(text));
  response.headers.Set("Connection", "close");
  return response;
}

server::Response NoContent() {
  server::Response response;
  response.status = 204;
  return response;
}

}  // namespace

struct Server::State {
  std::vector<Route> routes;
  std::string url;
  std::string started_at;
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> matched{0};
  std::atomic<std::uint64_t> not_found{0};
  std::atomic<std::uint64_t> rejected{0};
  std::mutex close_mu;  // one Close at a time
  // Last, so that it stops (and its handlers end) before the routes go;
  // null once closed.
  std::unique_ptr<server::Server> http;

  server::Response Handle(const server::Request& request);
};

server::Response Server::State::Handle(const server::Request& request) {
  requests.fetch_add(1, std::memory_order_relaxed);
  switch (request.body_status) {
    case server::BodyStatus::kComplete:
      break;
    case server::BodyStatus::kTooLarge:
      rejected.fetch_add(1, std::memory_order_relaxed);
      return Refusal(413, "요청 본문은 최대 1MB입니다");
    case server::BodyStatus::kUnreadable:
      rejected.fetch_add(1, std::memory_order_relaxed);
      return Refusal(400, "요청 본문을 읽지 못했습니다");
  }
  bool options = request.method == "OPTIONS";
  if (options && request.headers.Has("Access-Control-Request-Method")) return NoContent();

  std::vector<std::string_view> allowed;
  for (const Route& route : routes) {
    if (!re2::RE2::FullMatch(request.path, *route.pattern)) continue;
    if (route.method == request.method) {
      matched.fetch_add(1, std::memory_order_relaxed);
      return server::Response::WithBody(route.status, route.content_type, route.body);
    }
    allowed.push_back(route.method);
  }
  if (options) return NoContent();
  if (allowed.empty()) {
    not_found.fetch_add(1, std::memory_order_relaxed);
    return server::Response::Text(404, "404 page not found");
  }
  std::sort(allowed.begin(), allowed.end());
  allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
  rejected.fetch_add(1, std::memory_order_relaxed);
  server::Response response = server::Response::Text(405, "이 경로에 저장된 HTTP 메서드가 없습니다");
  response.headers.Set("Allow", fmt::format("{}", fmt::join(allowed, ", ")));
  return response;
}

Json Stats::ToJson() const {
  return Json::Object({
      {"requests", requests},
      {"matched", matched},
      {"notFound", not_found},
      {"rejected", rejected},
      {"routes", routes},
      {"startedAt", started_at},
  });
}

base::Result<std::unique_ptr<Server>> Server::Start(const Json& document, long long port) {
  if (port < 0 || port > 65535) return base::Fail("포트는 0~65535 사이여야 합니다");
  Json snapshot = model::Copy(document);
  TRY(model::Validate(snapshot));
  auto state = std::make_unique<State>();
  TRY_ASSIGN(state->routes, BuildRoutes(snapshot));
  state->started_at = Rfc3339Utc(std::chrono::system_clock::now());
  State* raw = state.get();
  auto http = server::Server::Start(fmt::format("127.0.0.1:{}", port), ServerOptions(),
                                    [raw](const base::Context&, const server::Request& request) {
                                      return raw->Handle(request);
                                    });
  if (!http) return base::Fail(fmt::format("모의 서버 포트를 열지 못했습니다: {}", http.error().message));
  state->url = (*http)->Url();
  state->http = std::move(*http);
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() {
  auto ending = base::Context::WithTimeout(base::Context::Background(), kCloseGrace);
  static_cast<void>(Close(ending));
}

const std::string& Server::url() const { return state_->url; }

Stats Server::GetStats() const {
  return Stats{
      .requests = state_->requests.load(std::memory_order_relaxed),
      .matched = state_->matched.load(std::memory_order_relaxed),
      .not_found = state_->not_found.load(std::memory_order_relaxed),
      .rejected = state_->rejected.load(std::memory_order_relaxed),
      .routes = state_->routes.size(),
      .started_at = state_->started_at,
  };
}

base::Status Server::Close(const base::Context& context) {
  auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout);
  if (context.Done()) {
    grace = 0ms;
  } else if (auto deadline = context.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Context::Clock::now());
    grace = std::clamp(left, 0ms, grace);
  }
  std::lock_guard lock(state_->close_mu);
  if (!state_->http) return base::Ok();
  // The listening socket is closed once Shutdown returns; dropping the
  // server as well gives back its threads and memory.
  state_->http->Shutdown(grace);
  state_->http.reset();
  return base::Ok();
}

}  // namespace corvane::mockserver
