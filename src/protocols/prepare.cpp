/*
 * Turns a stored streaming request into a Prepared one. It builds a variable table, interpolates
 * the URL, query, headers, auth, body and gRPC method, checks the scheme against the protocol, and
 * sets the time and message limits. Along the way it records every secret value and every private
 * header or query name in out.privacy. It seals that record last, so later output can be redacted.
 * In the table, secrets override request variables and run variables override both.
 */
#include "protocols/prepare.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "base/crypto.h"
#include "httprunner/prepare.h"
#include "httprunner/text.h"
#include "httprunner/url.h"

namespace corvane::protocols {

namespace {

using httprunner::Pair;

// Single-level interpolation over the resolved table.
class Interpolator {
 public:
  explicit Interpolator(std::map<std::string, std::string> table) : table_(std::move(table)) {}

  // Replaces each {{ name }} with its table value, e.g. "a{{ id }}b" with id=7 gives "a7b". Names
  // are trimmed, and any unknown name fails the call, naming the last such name. Values are not
  // scanned again.
  base::Result<std::string> operator()(std::string_view text) const {
    if (text.size() > kMaxValueBytes) return base::Fail("요청 값은 최대 1MB입니다");
    std::string out;
    std::string missing;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t open = text.find("{{", i);
      if (open == std::string_view::npos) break;
      std::size_t j = open + 2;
      while (j < text.size() && text[j] != '{' && text[j] != '}') ++j;
      // Not a placeholder when the braces are empty, hold a brace, or lack a closing }}. Only the
      // first { is copied and scanning resumes after it, so "{{{x}}" still finds {{x}}.
      if (j == open + 2 || j + 1 >= text.size() || text[j] != '}' || text[j + 1] != '}') {
        out.append(text.substr(i, open + 1 - i));
        i = open + 1;
        continue;
      }
      out.append(text.substr(i, open - i));
      std::string name(httprunner::TrimSpace(text.substr(open + 2, j - open - 2)));
      if (auto it = table_.find(name); it != table_.end()) {
        out.append(it->second);
      } else {
        missing = name;
      }
      i = j + 2;
      // Stops early once the output passes the limit, and the size check below rejects it.
      if (out.size() > kMaxValueBytes) break;
    }
    if (i < text.size()) out.append(text.substr(i));
    if (!missing.empty()) return base::Fail(fmt::format("변수 값을 입력하세요: {}", missing));
    // Also rejects output that still holds {{, whether from the text itself or from a substituted
    // value.
    if (out.find("{{") != std::string::npos || out.size() > kMaxValueBytes) {
      return base::Fail("변수 치환 형식이나 크기를 확인하세요");
    }
    return out;
  }

  // The pointer is valid only while this Interpolator lives.
  const std::string* Find(const std::string& name) const {
    auto it = table_.find(name);
    return it == table_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, std::string> table_;
};

// The explicit length 3 keeps the NUL in the set; the literal alone would end before it.
bool HasLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A header name is valid when ValidHeader accepts it paired with an empty value.
bool TokenName(std::string_view name) { return httprunner::ValidHeader(name, ""); }

// The scheme each protocol accepts, with the message for any other.
struct SchemeRule {
  std::string_view protocol;
  std::string_view schemes[2];
  std::string_view message;
};
// Both WebSocket spellings share one rule, and CheckScheme refuses a protocol that is not listed.
constexpr SchemeRule kSchemes[] = {
    {"ws", {"ws", "wss"}, "WebSocket 주소는 ws:// 또는 wss://로 시작해야 합니다"},
    {"websocket", {"ws", "wss"}, "WebSocket 주소는 ws:// 또는 wss://로 시작해야 합니다"},
    {"sse", {"http", "https"}, "SSE 주소는 http:// 또는 https://로 시작해야 합니다"},
    {"grpc", {"grpc", "grpcs"}, "gRPC 주소는 grpc:// 또는 grpcs://로 시작해야 합니다"},
};

// Uses the first rule for the protocol and compares the scheme exactly as parsed.
base::Status CheckScheme(std::string_view protocol, std::string_view scheme) {
  for (const auto& rule : kSchemes) {
    if (rule.protocol != protocol) continue;
    if (scheme == rule.schemes[0] || scheme == rule.schemes[1]) return base::Ok();
    return base::Fail(std::string(rule.message));
  }
  return base::Fail("지원하지 않는 프로토콜입니다");
}

// Removes every header with this name in any case, then appends one under the canonical name, so
// an auth header replaces one set in the request.
void ReplaceHeader(Prepared& out, const std::string& name, std::string value) {
  std::erase_if(out.headers, [&](const auto& h) { return httprunner::EqualsIgnoreCase(h.first, name); });
  out.headers.emplace_back(httprunner::CanonicalHeaderName(name), std::move(value));
}

// An empty type or "none" adds nothing. Every secret form that could appear in output goes into
// privacy before the header is set, e.g. password, user:password and their Base64.
base::Status ApplyAuth(const httprunner::Auth& auth, const Interpolator& interpolate, Prepared& out,
                       httprunner::QueryValues& query) {
  const std::string type = httprunner::ToLowerAscii(auth.type);
  if (type.empty() || type == "none") return base::Ok();
  if (type == "basic") {
    TRY_ASSIGN(std::string user, interpolate(auth.username));
    TRY_ASSIGN(std::string password, interpolate(auth.password));
    if (HasLineBreakOrNul(user) || HasLineBreakOrNul(password)) return base::Fail("Basic 인증 정보를 확인하세요");
    std::string credentials = base::Base64Encode(user + ":" + password);
    out.privacy.AddValue(password);
    out.privacy.AddValue(user + ":" + password);
    out.privacy.AddValue(credentials);
    ReplaceHeader(out, "Authorization", "Basic " + credentials);
    return base::Ok();
  }
  if (type == "bearer") {
    TRY_ASSIGN(std::string token, interpolate(auth.token));
    if (token.empty() || HasLineBreakOrNul(token)) return base::Fail("Bearer 토큰을 확인하세요");
    out.privacy.AddValue(token);
    out.privacy.AddValue("Bearer " + token);
    ReplaceHeader(out, "Authorization", "Bearer " + token);
    return base::Ok();
  }
  if (type == "apikey" || type == "api-key") {
    TRY_ASSIGN(std::string name, interpolate(auth.key));
    TRY_ASSIGN(std::string value, interpolate(auth.value));
    if (name.empty() || HasLineBreakOrNul(value)) return base::Fail("API 키를 확인하세요");
    out.privacy.AddValue(value);
    // auth.in is compared exactly, so only "query" puts the key in the query, replacing any values
    // of that name; any other value sends it as a header.
    if (auth.in == "query") {
      query[name] = {value};
      out.privacy.AddQuery(name);
      return base::Ok();
    }
    if (!TokenName(name)) return base::Fail("API 키 헤더 이름을 확인하세요");
    out.privacy.AddHeader(name);
    ReplaceHeader(out, name, value);
    return base::Ok();
  }
  return base::Fail("지원하지 않는 인증 방식입니다");
}

// A timeout of 0 means 30000ms, and a stream duration can only shorten it, e.g. timeout 0 with
// duration 5000 gives 5000ms. max_messages 0 means 100. Every limit must be a whole number.
base::Status ApplyLimits(const Request& request, Prepared& out) {
  const double timeout = request.settings.timeout;
  if (timeout < 0 || timeout > 300'000 || timeout != std::floor(timeout)) return base::Fail("제한 시간은 1~300000ms입니다");
  out.timeout = std::chrono::milliseconds(timeout == 0 ? 30'000 : static_cast<long long>(timeout));
  const double duration = request.stream.duration_ms;
  if (duration != 0) {
    if (duration < 1 || duration > 300'000 || duration != std::floor(duration)) {
      return base::Fail("스트림 시간은 최대 300000ms입니다");
    }
    out.timeout = std::min(out.timeout, std::chrono::milliseconds(static_cast<long long>(duration)));
  }
  const double messages = request.stream.max_messages;
  if (messages != 0 && (messages < 1 || messages > 1000 || messages != std::floor(messages))) {
    return base::Fail("메시지 수는 1~1000개입니다");
  }
  out.max_messages = messages == 0 ? 100 : static_cast<std::size_t>(messages);
  return base::Ok();
}

}  // namespace

bool IsWebSocket(std::string_view protocol) { return protocol == "ws" || protocol == "websocket"; }

base::Status Prepare(const Request& request, const Options& options, Prepared& out) {
  out.protocol = httprunner::ToLowerAscii(request.protocol);
  out.directory = options.directory;

  std::map<std::string, std::string> table;
  for (const Pair& pair : request.variables) {
    if (pair.Enabled()) table[pair.key] = pair.value;
  }
  for (const auto& [name, value] : options.secrets) table[name] = value;
  for (const auto& [name, value] : options.variables) table[name] = value;
  const Interpolator interpolate(std::move(table));

  // The URL is interpolated before parsing, so variables may supply any part of it.
  TRY_ASSIGN(std::string url_text, interpolate(request.url));
  if (url_text.size() > kMaxUrlBytes) return base::Fail("요청 주소가 너무 깁니다");
  auto parsed = httprunner::ParseUrl(url_text);
  // Requires an absolute URL with a host and no user info in it.
  if (!parsed || !parsed->has_authority || parsed->Hostname().empty() || parsed->has_userinfo) {
    return base::Fail("전체 요청 주소를 입력하고 인증 정보는 인증 항목에 넣으세요");
  }
  out.url = std::move(*parsed);
  out.url.fragment.reset();
  TRY(CheckScheme(out.protocol, out.url.scheme));

  for (const auto& [name, value] : options.secrets) out.privacy.AddValue(value);
  // The URL's own query is kept and parsed, so its private names are recorded and the request's
  // pairs are added to it.
  httprunner::QueryValues query = httprunner::ParseQuery(out.url.query.value_or(""));
  for (const auto& [name, values] : query) {
    if (!PrivateField(name)) continue;
    out.privacy.AddQuery(name);
    for (const auto& value : values) out.privacy.AddValue(value);
  }
  // The value is read from the finished table, so the recorded value is the one that won any
  // override.
  for (const Pair& pair : request.variables) {
    if (!pair.secret) continue;
    if (const std::string* value = interpolate.Find(pair.key)) out.privacy.AddValue(*value);
  }

  if (request.query.size() > kMaxPairs || request.headers.size() > kMaxPairs) {
    return base::Fail("헤더/매개변수 목록이 너무 큽니다");
  }
  for (const Pair& pair : request.query) {
    if (!pair.Enabled()) continue;
    TRY_ASSIGN(std::string name, interpolate(pair.key));
    TRY_ASSIGN(std::string value, interpolate(pair.value));
    if (pair.secret || PrivateField(name)) {
      out.privacy.AddQuery(name);
      out.privacy.AddValue(value);
    }
    // Values are appended, so a name present in both the URL and the list keeps both values.
    query[name].push_back(std::move(value));
  }
  for (const Pair& pair : request.headers) {
    if (!pair.Enabled()) continue;
    TRY_ASSIGN(std::string name, interpolate(pair.key));
    TRY_ASSIGN(std::string value, interpolate(pair.value));
    if (!TokenName(name) || HasLineBreakOrNul(value)) return base::Fail("헤더 이름과 값을 확인하세요");
    if (pair.secret || PrivateField(name)) {
      out.privacy.AddHeader(name);
      out.privacy.AddValue(value);
    }
    out.headers.emplace_back(httprunner::CanonicalHeaderName(name), std::move(value));
  }
  // Auth runs after the headers, so its header replaces one of the same name, and it may add to
  // query before the query is encoded.
  TRY(ApplyAuth(request.auth, interpolate, out, query));
  // An empty query drops the query part entirely; otherwise the query is re-encoded from the
  // merged values.
  if (query.empty()) {
    out.url.query.reset();
  } else {
    out.url.query = httprunner::EncodeQuery(query);
  }

  TRY_ASSIGN(out.body, interpolate(request.body.text));
  TRY_ASSIGN(out.grpc_method, interpolate(request.grpc.method));
  if (out.protocol == "grpc" && out.grpc_method.empty()) {
    out.grpc_method = out.url.path.starts_with('/') ? out.url.path.substr(1) : out.url.path;
  }
  out.proto_files = request.grpc.proto_files;
  // The method is trimmed and ends up in upper case, e.g. " post " gives "POST"; an empty method
  // becomes GET.
  out.method = httprunner::ToLowerAscii(httprunner::TrimSpace(request.method));
  std::transform(out.method.begin(), out.method.end(), out.method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (out.method.empty()) out.method = "GET";
  TRY(ApplyLimits(request, out));
  // Seal builds the redactor from what was added so far, so it must run after every value has been
  // added.
  out.privacy.Seal();
  return base::Ok();
}

}  // namespace corvane::protocols
