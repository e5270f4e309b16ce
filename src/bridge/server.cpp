// The bridge server: the connection file and the HTTP side of each call, on
// the shared server layer.
#include "bridge/bridge.h"

#include <limits.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/crypto.h"
#include "base/json_reader.h"
#include "base/version.h"
#include "bridge/client.h"
#include "bridge/private_files.h"
#include "platform/os.h"
#include "server/server.h"

namespace corvane::bridge {

namespace {

using namespace std::chrono_literals;

// ReadTrusted refuses a file of this many bytes or more, so Close accepts records of up to 16384
// bytes.
constexpr std::size_t kRecordLimit = 16385;

server::Response Plain(int status, std::string_view text) {
  return server::Response::Text(status, std::string(text) + "\n");
}

// The length is compared first. CRYPTO_memcmp then takes the same time whichever byte differs, so
// the answer time does not show how much of a guess matched.
bool SameToken(std::string_view given, std::string_view token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The record as the file holds it: its keys in this order, no line feed.
std::string RecordText(const Info& info) {
  // Close reads this text back with ReadJson and compares its "token" member.
  std::string text = "{\"url\":";
  base::AppendJsonString(text, info.url);
  text += ",\"token\":";
  base::AppendJsonString(text, info.token);
  text += ",\"pid\":" + std::to_string(info.pid) + ",\"version\":";
  base::AppendJsonString(text, info.version);
  text += "}";
  return text;
}

// Credentials, origin and route are decided on the head, before any body is
// read: a web page (which always sends Origin) or a caller without the token
// never gets the server to hold an upload.
std::optional<server::Response> CheckHead(const server::Request& head, const std::string& token) {
  // A wrong method or path, or any Origin header, gets the same 401 as a bad token.
  if (head.method != "POST" || head.path != "/rpc" || head.headers.Has("Origin")) {
    return Plain(401, "Unauthorized");
  }
  std::string_view given = head.headers.Get("Authorization");
  // "Bearer abc" is compared as "abc". A header without the prefix is compared whole.
  if (given.starts_with("Bearer ")) given.remove_prefix(7);
  if (!SameToken(given, token)) return Plain(401, "Unauthorized");
  return std::nullopt;
}

server::Response Answer(const base::Context& context, const server::Request& request, const Handler& handler,
                        const std::string& token) {
  // The head is checked again here, beside the check already made by options.head_check before the
  // body.
  if (auto refused = CheckHead(request, token)) return *refused;
  // Any body status other than complete is answered 400 without parsing.
  if (request.body_status != server::BodyStatus::kComplete) return Plain(400, "Invalid request");
  base::JsonReadOptions bound;
  // The parser's value limit is scaled to this body's size.
  bound.max_values = base::UntrustedValueBound(request.body.size());
  auto call = base::ReadJson(request.body, bound);
  if (!call || !call->IsObject()) return Plain(400, "Invalid request");
  const Json& method = call->Get("method");
  const Json& params = call->Get("params");
  // A null method is passed on as an empty string, and null params as an empty object.
  if (!(method.IsString() || method.IsNull()) || !(params.IsObject() || params.IsNull())) {
    return Plain(400, "Invalid request");
  }
  auto outcome = handler(context, method.IsString() ? method.AsString() : std::string(),
                         params.IsObject() ? params : Json::Object());
  // A failing handler still gets HTTP 200, with {"error": message} in place of {"result": ...}.
  Json reply = outcome ? Json::Object({{"result", *outcome}}) : Json::Object({{"error", outcome.error().message}});
  return server::Response::WithBody(200, "application/json", base::WriteJson(reply) + "\n");
}

base::Result<std::string> ResolveRoot(std::string_view root) {
  std::string absolute(root);
  if (absolute.empty()) return base::Fail("앱 데이터 폴더를 지정하세요");
  if (absolute.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return base::Fail(platform::SystemError("getcwd", ".", errno));
    // A relative root is joined onto the working folder: "data" with working folder "/w" becomes
    // "/w/data".
    absolute = JoinPath(cwd, absolute);
  }
  return absolute;
}

}  // namespace

struct Server::State {
  std::unique_ptr<server::Server> http;
};

base::Result<std::unique_ptr<Server>> Server::Start(std::string_view root, Handler handler) {
  TRY_ASSIGN(std::string absolute, ResolveRoot(root));
  {
    base::Context probe = base::Context::WithTimeout(base::Context::Background(), 3s);
    // When another server already answers at this folder within 3 seconds, starting fails instead
    // of overwriting its connection record.
    if (Request(probe, absolute, "__kiv_status")) return base::Fail(std::string(kAlreadyRunning));
  }
  // The folders are made before realpath, which needs the path to exist.
  TRY(platform::MakeFolders(absolute, 0700));
  char resolved[PATH_MAX];
  // realpath resolves every link, so CheckFolder's lstat sees the real folder. The record and
  // root_ use this resolved path.
  if (!::realpath(absolute.c_str(), resolved)) return base::Fail(platform::SystemError("realpath", absolute, errno));
  std::string folder = resolved;
  TRY(CheckFolder(folder));

  TRY_ASSIGN(std::string random, base::SecureRandomBytes(32));
  // 32 random bytes give a 64-character lowercase hex token.
  std::string token = base::HexLower(random);

  server::Options options;
  options.header_timeout = 5s;
  options.read_timeout = 20s;
  options.write_timeout = 960s;
  options.idle_timeout = 10s;
  options.max_body_bytes = 41943040;
  options.head_check = [token](const server::Request& head) { return CheckHead(head, token); };
  options.answer_headers.Add("Content-Type", "application/json");
  options.answer_headers.Add("Cache-Control", "no-store");
  options.answer_headers.Add("X-Content-Type-Options", "nosniff");
  auto serve = [handler = std::move(handler), token](const base::Context& context, const server::Request& request) {
    return Answer(context, request, handler, token);
  };
  // Port 0 lets the system pick a free loopback port. Url() then reports the port actually bound.
  TRY_ASSIGN(auto http, server::Server::Start("127.0.0.1:0", std::move(options), std::move(serve)));

  std::unique_ptr<Server> bridge(new Server());
  bridge->state_ = std::make_unique<State>();
  bridge->state_->http = std::move(http);
  bridge->root_ = folder;
  bridge->info_ = Info{.url = bridge->state_->http->Url(),
                       .token = std::move(token),
                       .pid = static_cast<long long>(::getpid()),
                       .version = std::string(base::kProgramVersion)};
  // The record is written only after the server listens, so its URL carries the real port. When
  // the write fails, the server is shut down and nothing is left listening.
  if (auto written = platform::WriteFileAtomic(JoinPath(folder, kInfoFile), RecordText(bridge->info_)); !written) {
    bridge->state_->http->Shutdown(0ms);
    return base::Fail(written.error());
  }
  return bridge;
}

base::Result<std::unique_ptr<Server>> Server::Start(std::string_view root, app::App& app, WindowHooks hooks) {
  return Start(root, AppHandler(app, std::move(hooks)));
}

Server::~Server() { Close(); }

void Server::Close() {
  // After the first Close, http is null, so the destructor's Close returns here.
  if (!state_ || !state_->http) return;
  // The server stops before the record is looked at, so no client can be sent to it once the
  // record is gone.
  state_->http->Shutdown(1s);
  state_->http.reset();
  // Only our own record goes: a newer instance may have replaced it already.
  auto read = ReadTrusted(root_, kInfoFile, kRecordLimit);
  // A missing, untrusted, oversized or unreadable record is left in place.
  if (!read || read->shape != Shape::kOk) return;
  auto record = base::ReadJson(read->bytes);
  // Only a record carrying this server's token is unlinked.
  if (record && record->Get("token").IsString() && SameToken(record->Get("token").AsString(), info_.token)) {
    ::unlink(JoinPath(root_, kInfoFile).c_str());
  }
}

}  // namespace corvane::bridge
