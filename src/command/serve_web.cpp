// The web service's HTTP side: the checks every API request passes on its
// head before any body is read, POST /rpc and POST /mcp, the front-end
// files, and the queue that state-changing calls wait in.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "app/methods.h"
#include "base/crypto.h"
#include "base/json_reader.h"
#include "command/assets.h"
#include "command/serve.h"
#include "localpath/localpath.h"

namespace corvane::command {

namespace {

using base::Json;

constexpr std::string_view kNoAssetsPage =
    "<!doctype html><meta charset=utf-8><title>Corvane</title><p>Corvane 서비스가 실행 중입니다. 웹 화면 파일을 포함한 "
    "배포본을 사용하세요.</p>";

// Handlers that may wait in the call queue at once: half of the server's
// handler slots, so that reads (state polls, job views) always find one while
// a long state-changing call runs.
constexpr int kMaxQueuedCalls = 32;
// The error code of a call refused because the queue is full; answered 503.
constexpr std::string_view kQueueFullCode = "queue-full";

std::shared_mutex assets_mu;
std::shared_ptr<const Assets> assets;
bool assets_set = false;  // SetAssets was called; until then the embedded files serve

// The page may run no inline script, load nothing from elsewhere and be
// framed by no one. Styles allow inline because the component library sets
// its theme variables in a <style> element at run time; images allow data:
// URLs because image responses are shown from their base64 body.
constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";

std::shared_ptr<const Assets> CurrentAssets() {
  {
    std::shared_lock lock(assets_mu);
    if (assets_set) return assets;
  }
  std::unique_lock lock(assets_mu);
  if (!assets_set) {
    Assets embedded;
    for (const EmbeddedFile& file : EmbeddedFiles()) embedded.emplace(std::string(file.name), std::string(file.data));
    assets = std::make_shared<const Assets>(std::move(embedded));
    assets_set = true;
  }
  return assets;
}

// The service's settings as its checks need them.
struct Service {
  WebOptions options;
  bool loopback = false;     // listening on a loopback address only
  std::string origin_host;   // host of the configured origin ("" when none)
};

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// The host of an authority ("h", "h:1", "[::1]:1"), without port or brackets.
std::string_view AuthorityHost(std::string_view authority) {
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(1, close - 1);
  }
  auto colon = authority.find(':');
  return colon == std::string_view::npos ? authority : authority.substr(0, colon);
}

bool IsLoopbackHostName(std::string_view host) {
  if (LowerText(host) == "localhost") return true;
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::size_t CountFields(const server::Headers& headers, std::string_view name) {
  std::size_t n = 0;
  for (const auto& field : headers.fields()) {
    if (LowerText(field.first) == LowerText(name)) ++n;
  }
  return n;
}

bool IsApiPath(std::string_view path) { return path == "/rpc" || path == "/mcp"; }

// API answers are never cached, refusals included.
server::Response ApiRefusal(int status, std::string text) {
  server::Response r = server::Response::Text(status, std::move(text));
  r.headers.Set("Cache-Control", "no-store");
  return r;
}

// The checks every request passes on its head, before its body is read: a
// refusal, or nullopt to go on.
std::optional<server::Response> CheckHead(const Service& service, const server::Request& head) {
  // On loopback, a page of another site that has made its own name resolve
  // to 127.0.0.1 (DNS rebinding) reaches the service under that name; its
  // requests are same-origin by the Origin rule below, so the name itself is
  // refused. The configured origin's host is the proxy's and stays allowed.
  if (service.loopback) {
    std::string host = LowerText(AuthorityHost(head.headers.Get("Host")));
    bool named = head.headers.Has("Host");
    if (named && !IsLoopbackHostName(host) && host != service.origin_host) {
      return server::Response::Text(421, "Misdirected Request");
    }
  }
  if (!IsApiPath(head.path)) return std::nullopt;
  // A repeated field would leave it to each reader which copy counts.
  if (CountFields(head.headers, "Authorization") > 1 || CountFields(head.headers, "Origin") > 1) {
    return ApiRefusal(400, "Invalid request");
  }
  std::string_view auth = head.headers.Get("Authorization");
  if (!auth.starts_with("Bearer ") || !ConstantTimeEqual(auth.substr(7), service.options.token)) {
    return ApiRefusal(401, "Unauthorized");
  }
  if (const std::string* origin = head.headers.Find("Origin")) {
    const std::string& configured = service.options.origin;
    std::string own = "http://" + std::string(head.headers.Get("Host"));
    bool allowed = configured.empty() ? *origin == own : *origin == configured;
    if (!allowed) return ApiRefusal(403, "Origin not allowed");
  }
  if (head.method != "POST") return ApiRefusal(405, "Method not allowed");
  return std::nullopt;
}

server::Response JsonLine(int status, const Json& value) {
  server::Response r;
  r.status = status;
  r.body = base::WriteJson(value) + "\n";
  return r;
}

std::string_view ContentType(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"}, {".webmanifest", "application/manifest+json"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

server::Response StaticFile(const server::Request& request) {
  std::shared_ptr<const Assets> files = CurrentAssets();
  if (!files || files->empty()) {
    server::Response r = server::Response::WithBody(200, "text/html; charset=utf-8", std::string(kNoAssetsPage));
    r.headers.Set("Content-Security-Policy", std::string(kPagePolicy));
    return r;
  }
  std::string name = localpath::Clean("/" + request.path).substr(1);
  if (name.empty()) name = "index.html";
  auto it = files->find(name);
  // A name that is not a file (a client-side route, a folder) loads the application.
  if (it == files->end()) {
    name = "index.html";
    it = files->find(name);
    if (it == files->end()) return server::Response::Text(404, "404 page not found");
  }
  std::string etag = "\"" + base::Sha256Hex(it->second).substr(0, 32) + "\"";
  if (request.headers.Get("If-None-Match") == etag) {
    server::Response r;
    r.status = 304;
    r.headers.Set("ETag", etag);
    return r;
  }
  server::Response r = server::Response::WithBody(200, std::string(ContentType(name)), it->second);
  r.headers.Set("ETag", etag);
  r.headers.Set("Content-Security-Policy", std::string(kPagePolicy));
  r.headers.Set("Cache-Control", name == "index.html" ? "no-cache" : "public, max-age=31536000, immutable");
  return r;
}

// Methods whose `path` names a file of the open workspace's repository,
// relative to the workspace folder: it is checked like any path but passed on
// as given, since the core resolves it against that folder itself.
constexpr std::string_view kRepositoryPathMethods[] = {"read_conflict", "git_resolve"};

bool TakesRepositoryPath(std::string_view method) {
  return std::find(std::begin(kRepositoryPathMethods), std::end(kRepositoryPathMethods), method) !=
         std::end(kRepositoryPathMethods);
}

// Confines `directory` and `path` arguments to the root. `keep_path` leaves a
// checked `path` as it was (see kRepositoryPathMethods).
base::Result<Json> ConfineArguments(const std::string& root, Json args, bool keep_path) {
  for (std::string_view key : {"directory", "path"}) {
    const Json& value = args.Get(key);
    if (!value.IsString() || value.AsString().empty()) continue;
    TRY_ASSIGN(std::string inside, localpath::InsideRoot(root, value.AsString()));
    if (!(keep_path && key == "path")) args = args.With(key, inside);
  }
  return args;
}

server::Response Rpc(const base::Context& context, const server::Request& request, const Service& service,
                     const mcp::CoreCaller& call) {
  std::optional<RpcRequest> rpc;
  if (request.body_status == server::BodyStatus::kComplete) rpc = ParseRpcBody(request.body);
  if (!rpc) return server::Response::Text(400, "Invalid request");
  const app::Method* row = app::FindMethod(rpc->method);
  if (!row || row->web != app::Web::kOffered) return server::Response::Text(403, "Method not available");
  Json params = rpc->params.IsNull() ? Json::Object() : rpc->params;
  if (params.IsObject()) {
    auto confined = ConfineArguments(service.options.root, params, TakesRepositoryPath(rpc->method));
    if (!confined) return JsonLine(200, Json::Object({{"error", confined.error().message}}));
    params = *confined;
  }
  auto result = call(context, rpc->method, params);
  if (!result && result.error().code == kQueueFullCode) {
    server::Response busy = server::Response::Text(503, "Service Unavailable");
    busy.headers.Set("Retry-After", "1");
    return busy;
  }
  if (!result) return JsonLine(200, Json::Object({{"error", result.error().message}}));
  return JsonLine(200, Json::Object({{"result", *result}}));
}

server::Response Mcp(const base::Context& context, const server::Request& request, const Service& service,
                     const mcp::CoreCaller& call) {
  mcp::HttpReply reply = request.body_status == server::BodyStatus::kComplete
                             ? mcp::HandleHttpMessage(context, request.body, call,
                                                      mcp::Options{mcp::kWebIdentity, [&](const Json& args) {
                                                                     return ConfineArguments(service.options.root, args,
                                                                                             false);
                                                                   }})
                             : mcp::HttpUndecodable();
  server::Response r;
  r.status = reply.status;
  r.body = std::move(reply.body);
  return r;
}

server::Response Handle(const base::Context& context, const server::Request& request, const Service& service,
                        const mcp::CoreCaller& call) {
  // The server ran the check before reading the body; it is repeated so that
  // no request reaches the API unchecked, whoever calls this.
  if (auto refusal = CheckHead(service, request)) return *refusal;
  if (!IsApiPath(request.path)) {
    if (request.method == "GET" || request.method == "HEAD") return StaticFile(request);
    return server::Response::Text(405, "Method not allowed");
  }
  return request.path == "/mcp" ? Mcp(context, request, service, call) : Rpc(context, request, service, call);
}

// State-changing calls wait for the core's actions lock one after another.
// They wait here instead, where a call whose client has gone (its context
// ended) stops waiting and is never started, rather than being applied long
// after anyone could see its answer.
class CallQueue {
 public:
  enum class Turn { kTaken, kEnded, kFull };

  // Waits for this queue's turn: kEnded when the context ended first, kFull
  // (at once) when kMaxQueuedCalls calls are waiting already.
  Turn Enter(const base::Context& context) {
    std::unique_lock lock(mu_);
    if (busy_ && waiting_ >= kMaxQueuedCalls) return Turn::kFull;
    ++waiting_;
    while (busy_ && !context.Done()) {
      // Woken by Leave; the timeout notices an ended context without a
      // callback that would take this lock from a canceller's thread.
      cv_.wait_for(lock, std::chrono::milliseconds(50));
    }
    --waiting_;
    if (context.Done()) return Turn::kEnded;
    busy_ = true;
    return Turn::kTaken;
  }
  void Leave() {
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool busy_ = false;
  int waiting_ = 0;
};

// The core's caller behind the queue: a call is started only while its
// request is still wanted.
mcp::CoreCaller Queued(mcp::CoreCaller call) {
  auto queue = std::make_shared<CallQueue>();
  return [queue, call = std::move(call)](const base::Context& context, std::string_view method,
                                         const Json& params) -> base::Result<Json> {
    if (context.Done()) return base::Fail(std::string(context.EndMessage()));
    const app::Method* row = app::FindMethod(method);
    if (!row || row->lock != app::Lock::kActions) return call(context, method, params);
    switch (queue->Enter(context)) {
      case CallQueue::Turn::kTaken:
        break;
      case CallQueue::Turn::kEnded:
        return base::Fail(std::string(context.EndMessage()));
      case CallQueue::Turn::kFull:
        return base::Fail("Service Unavailable", std::string(kQueueFullCode));
    }
    auto result = call(context, method, params);
    queue->Leave();
    return result;
  };
}

base::Status CheckOrigin(std::string_view origin) {
  if (origin.empty()) return base::Ok();
  auto bad = [] { return base::Fail("허용 출처는 https://corvane.example.com 형식이어야 합니다"); };
  std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return bad();
  std::string_view scheme = origin.substr(0, scheme_end);
  std::string_view host = origin.substr(scheme_end + 3);
  if (scheme != "http" && scheme != "https") return bad();
  if (host.empty() || host.find_first_of("/?#@") != std::string_view::npos) return bad();
  if (host.front() == ':') return bad();
  return base::Ok();
}

}  // namespace

void SetAssets(Assets files) {
  auto shared = std::make_shared<const Assets>(std::move(files));
  std::unique_lock lock(assets_mu);
  assets = std::move(shared);
  assets_set = true;
}

base::Result<std::unique_ptr<server::Server>> StartWeb(std::string_view address, WebOptions options,
                                                       mcp::CoreCaller call) {
  if (options.token.size() < 32) return base::Fail("서비스 토큰이 너무 짧습니다");
  TRY(CheckOrigin(options.origin));
  TRY_ASSIGN(auto host_port, server::ParseListenAddress(address));
  auto service = std::make_shared<Service>();
  service->loopback = IsLoopbackHostName(host_port.first);
  if (!options.origin.empty()) {
    service->origin_host = LowerText(AuthorityHost(std::string_view(options.origin).substr(options.origin.find("://") + 3)));
  }
  service->options = std::move(options);

  server::Options limits;
  limits.header_timeout = std::chrono::seconds(5);
  limits.read_timeout = std::chrono::seconds(20);
  limits.write_timeout = std::chrono::seconds(120);
  limits.idle_timeout = std::chrono::seconds(30);
  limits.max_header_bytes = 65'536;
  limits.max_body_bytes = 41'943'040;
  // Four whole bodies at once; handlers and connections as the defaults.
  limits.max_body_bytes_held = 4 * limits.max_body_bytes;
  limits.head_check = [service](const server::Request& head) { return CheckHead(*service, head); };
  limits.answer_headers.Add("X-Content-Type-Options", "nosniff");
  limits.answer_headers.Add("X-Frame-Options", "DENY");
  limits.answer_headers.Add("Referrer-Policy", "no-referrer");
  return server::Server::Start(address, std::move(limits),
                               [service, call = Queued(std::move(call))](const base::Context& context,
                                                                         const server::Request& request) {
                                 server::Response response = Handle(context, request, *service, call);
                                 if (IsApiPath(request.path)) {
                                   // JSON answers; refusals keep their plain-text type.
                                   if (!response.headers.Has("Content-Type")) {
                                     response.headers.Set("Content-Type", "application/json");
                                   }
                                   response.headers.Set("Cache-Control", "no-store");
                                 }
                                 return response;
                               });
}

}  // namespace corvane::command
