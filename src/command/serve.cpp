#include "command/serve.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "app/app.h"
#include "base/crypto.h"
#include "base/executable.h"
#include "base/files.h"
#include "base/json_reader.h"
#include "base/version.h"
#include "command/command.h"
#include "command/options.h"
#include "localpath/localpath.h"

namespace corvane::command {

namespace {

using base::Json;

constexpr std::string_view kNoAssetsPage =
    "<!doctype html><meta charset=utf-8><title>Corvane</title><p>Corvane 서비스가 실행 중입니다. 웹 화면 파일을 포함한 "
    "배포본을 사용하세요.</p>";

std::shared_mutex assets_mu;
std::shared_ptr<const Assets> assets;

// Every method of the core except discard_changes, whether or not this build has it yet.
const std::unordered_set<std::string_view>& AllowedMethods() {
  static const std::unordered_set<std::string_view> kAllowed = {
      "get_state", "get_workspace", "state_revision", "get_job", "cancel_job", "send_socket", "get_response",
      "start_request", "start_collection", "dispatch", "new_workspace", "open_workspace", "save_workspace",
      "set_secret", "set_git_credentials", "import_workspace", "import_environments", "export_portable",
      "save_response", "read_conflict", "start_mock", "stop_mock", "export_docs", "export_openapi", "import_proto",
      "git_init", "git_clone", "git_status", "git_sync", "git_resolve", "git_abort",
  };
  return kAllowed;
}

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

void SecurityHeaders(server::Response& response) {
  response.headers.Set("X-Content-Type-Options", "nosniff");
  response.headers.Set("X-Frame-Options", "DENY");
  response.headers.Set("Referrer-Policy", "no-referrer");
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
  std::shared_ptr<const Assets> files;
  {
    std::shared_lock lock(assets_mu);
    files = assets;
  }
  if (!files || files->empty()) return server::Response::WithBody(200, "text/html; charset=utf-8", std::string(kNoAssetsPage));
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
  r.headers.Set("Cache-Control", name == "index.html" ? "no-cache" : "public, max-age=31536000, immutable");
  return r;
}

// Confines `directory` and `path` arguments to the root. `keep_path` leaves a
// checked `path` as it was (read_conflict takes a workspace-relative path).
base::Result<Json> ConfineArguments(const std::string& root, Json args, bool keep_path) {
  for (std::string_view key : {"directory", "path"}) {
    const Json& value = args.Get(key);
    if (!value.IsString() || value.AsString().empty()) continue;
    TRY_ASSIGN(std::string inside, InsideRoot(root, value.AsString()));
    if (!(keep_path && key == "path")) args = args.With(key, inside);
  }
  return args;
}

server::Response Rpc(const base::Context& context, const server::Request& request, const WebOptions& options,
                     const mcp::CoreCaller& call) {
  std::optional<RpcRequest> rpc;
  if (request.body_status == server::BodyStatus::kComplete) rpc = ParseRpcBody(request.body);
  if (!rpc) return server::Response::Text(400, "Invalid request");
  if (!AllowedMethods().contains(rpc->method)) return server::Response::Text(403, "Method not available");
  Json params = rpc->params.IsNull() ? Json::Object() : rpc->params;
  if (params.IsObject()) {
    auto confined = ConfineArguments(options.root, params, rpc->method == "read_conflict");
    if (!confined) return JsonLine(200, Json::Object({{"error", confined.error().message}}));
    params = *confined;
  }
  auto result = call(context, rpc->method, params);
  if (!result) return JsonLine(200, Json::Object({{"error", result.error().message}}));
  return JsonLine(200, Json::Object({{"result", *result}}));
}

server::Response Mcp(const base::Context& context, const server::Request& request, const WebOptions& options,
                     const mcp::CoreCaller& call) {
  mcp::HttpReply reply = request.body_status == server::BodyStatus::kComplete
                             ? mcp::HandleHttpMessage(context, request.body, call,
                                                      mcp::Options{mcp::kWebIdentity, [&](const Json& args) {
                                                                     return ConfineArguments(options.root, args, false);
                                                                   }})
                             : mcp::HttpUndecodable();
  server::Response r;
  r.status = reply.status;
  r.body = std::move(reply.body);
  return r;
}

server::Response Api(const base::Context& context, const server::Request& request, const WebOptions& options,
                     const mcp::CoreCaller& call) {
  std::string_view auth = request.headers.Get("Authorization");
  if (!auth.starts_with("Bearer ") || !ConstantTimeEqual(auth.substr(7), options.token)) {
    return server::Response::Text(401, "Unauthorized");
  }
  if (const std::string* origin = request.headers.Find("Origin")) {
    std::string own = "http://" + std::string(request.headers.Get("Host"));
    bool allowed = options.origin.empty() ? *origin == own : *origin == options.origin;
    if (!allowed) return server::Response::Text(403, "Origin not allowed");
  }
  if (request.method != "POST") return server::Response::Text(405, "Method not allowed");
  return request.path == "/mcp" ? Mcp(context, request, options, call) : Rpc(context, request, options, call);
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

bool IsLoopback(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool IsIpLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

OptionSet ServeOptions() {
  OptionSet set("serve");
  set.Text("data-dir", "", "개인 기록/앱 연결 폴더");
  set.Text("root", ".", "웹 서비스에서 접근할 작업 폴더");
  set.Text("host", "127.0.0.1", "수신 IP 주소");
  set.Integer("port", 5311, "서비스 포트");
  set.Text("token-env", "CORVANE_SERVER_TOKEN", "서비스 토큰을 담은 환경 변수 이름");
  set.Text("origin", "", "HTTPS 역방향 프록시의 허용 출처");
  set.Text("workspace", "", "처음 열 작업공간 폴더");
  return set;
}

}  // namespace

void SetAssets(Assets files) {
  auto shared = std::make_shared<const Assets>(std::move(files));
  std::unique_lock lock(assets_mu);
  assets = std::move(shared);
}

base::Result<std::string> InsideRoot(std::string_view root, std::string_view path) {
  std::string joined = localpath::Clean(path.starts_with('/') ? std::string(path) : std::string(root) + "/" + std::string(path));
  if (!localpath::Contains(root, joined)) return base::Fail("서비스 작업 폴더 밖에는 접근할 수 없습니다");
  for (std::string at = joined;;) {
    if (at == root) return joined;
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return base::Fail("연결된 경로에는 접근할 수 없습니다");
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return base::Fail(localpath::SystemError("lstat", at, errno));
    }
    auto slash = at.find_last_of('/');
    if (slash == std::string::npos || at == "/") return base::Fail("작업 경로를 확인하세요");
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}


base::Result<std::unique_ptr<server::Server>> StartWeb(std::string_view address, WebOptions options,
                                                       mcp::CoreCaller call) {
  if (options.token.size() < 32) return base::Fail("서비스 토큰이 너무 짧습니다");
  TRY(CheckOrigin(options.origin));
  server::Options limits;
  limits.header_timeout = std::chrono::seconds(5);
  limits.read_timeout = std::chrono::seconds(20);
  limits.write_timeout = std::chrono::seconds(120);
  limits.idle_timeout = std::chrono::seconds(30);
  limits.max_header_bytes = 65'536;
  limits.max_body_bytes = 41'943'040;
  auto shared = std::make_shared<WebOptions>(std::move(options));
  return server::Server::Start(address, limits, [shared, call = std::move(call)](const base::Context& context,
                                                                                const server::Request& request) {
    server::Response response;
    if (request.path == "/rpc" || request.path == "/mcp") {
      response = Api(context, request, *shared, call);
      // JSON answers; refusals keep their plain-text type.
      if (!response.headers.Has("Content-Type")) response.headers.Set("Content-Type", "application/json");
      response.headers.Set("Cache-Control", "no-store");
    } else if (request.method == "GET" || request.method == "HEAD") {
      response = StaticFile(request);
    } else {
      response = server::Response::Text(405, "Method not allowed");
    }
    SecurityHeaders(response);
    return response;
  });
}

int ServeCommand(const base::Context& context, const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  OptionSet options = ServeOptions();
  if (auto parsed = options.Parse(args); !parsed) {
    std::fprintf(err, "%s\n", parsed.error().message.c_str());
    options.PrintUsage(err);
    return 2;
  }
  if (!options.rest().empty()) return Failure(err, "알 수 없는 서비스 매개변수입니다");
  std::string host = options.GetText("host");
  if (host == "localhost") host = "127.0.0.1";
  long long port = options.GetInteger("port");
  if (!IsIpLiteral(host) || port < 0 || port > 65535) return Failure(err, "수신 IP와 포트를 확인하세요");

  const std::string& token_env = options.GetText("token-env");
  const char* from_env = token_env.empty() ? nullptr : std::getenv(token_env.c_str());
  std::string token = from_env ? from_env : "";
  if (IsLoopback(host) && token.empty()) {
    auto random = base::SecureRandomBytes(32);
    if (!random) return Failure(err, "서비스 토큰을 만들지 못했습니다");
    token = base::HexLower(*random);
  } else if (!IsLoopback(host) && token.size() < 32) {
    return Failure(err, "외부 수신에는 " + token_env + "에 32자 이상의 명시적 토큰이 필요합니다");
  }
  if (token.size() < 32 || token.size() > 4096) return Failure(err, "서비스 토큰은 32~4096자로 지정하세요");

  std::string root;
  {
    char resolved[PATH_MAX];
    struct stat st {};
    if (!::realpath(options.GetText("root").c_str(), resolved) || ::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Failure(err, "기존 작업 폴더를 선택하세요");
    }
    root = resolved;
  }
  std::string data_dir = options.GetText("data-dir");
  if (data_dir.empty()) {
    std::string private_root = PrivateRoot();
    if (private_root.empty()) return Failure(err, "--data-dir 폴더를 지정하세요");
    data_dir = private_root + "/web-service";
  }

  auto made = app::App::New(app::Options{.private_root = data_dir,
                                         .server_root = root,
                                         .script_executable = base::ExecutablePath()});
  if (!made) return Failure(err, made.error().message);
  std::shared_ptr<app::App> core = std::move(*made);
  auto close_core = std::shared_ptr<void>(nullptr, [core](void*) { core->Close(); });

  if (const std::string& workspace = options.GetText("workspace"); !workspace.empty()) {
    auto inside = InsideRoot(root, workspace);
    if (!inside) return Failure(err, inside.error().message);
    auto opened = core->Call(context, "open_workspace", Json::Object({{"directory", *inside}, {"discardChanges", true}}));
    if (!opened) return Failure(err, opened.error().message);
  }

  std::string address = host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                                            : host + ":" + std::to_string(port);
  auto web = StartWeb(address, WebOptions{token, options.GetText("origin"), root},
                      [core](const base::Context& ctx, std::string_view method, const Json& params) {
                        return core->Call(ctx, method, params);
                      });
  if (!web) return Failure(err, web.error().message);

  // The core has created the data folder; its canonical form holds the token file.
  char resolved[PATH_MAX];
  std::string token_file = std::string(::realpath(data_dir.c_str(), resolved) ? resolved : data_dir.c_str()) +
                           "/server-token.txt";
  struct stat st {};
  if (::lstat(token_file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Failure(err, "서비스 토큰 파일은 연결된 파일에 저장할 수 없습니다");
  }
  if (auto written = base::WriteFileAtomic(token_file, token); !written) return Failure(err, written.error().message);

  Output(out, Json::Object({{"root", root}, {"tokenFile", token_file}, {"url", (*web)->Url()},
                            {"version", base::kProgramVersion}}));
  context.WaitUntil(base::Context::TimePoint::max());
  (*web)->Shutdown(std::chrono::seconds(1));
  return 0;
}

}  // namespace corvane::command
