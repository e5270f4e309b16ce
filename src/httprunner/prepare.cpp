/*
 * Turns a saved request into a Prepared exchange, or fails with user-facing text before anything
 * is sent. Prepare checks the method and timeout, builds a Resolver from the workspace,
 * environment, request variables, secrets and run values, then interpolates the URL, query pairs,
 * headers, auth and body in that order. A Builder wraps the Prepared result and the resolver, and
 * is used for interpolation and for header storage. Along the way it gathers every private text
 * into Prepared::secrets, which scrubbing uses later. Because a later header of the same name
 * wins, auth runs after the hand-written headers and its Authorization replaces theirs. The
 * derived Content-Type is added last, and only when no header already set one.
 */
#include "httprunner/prepare.h"


#include <cmath>
#include <cstring>

#include "base/crypto.h"
#include "base/json_reader.h"
#include "httprunner/privacy.h"
#include "httprunner/text.h"
#include "httprunner/variables.h"

namespace corvane::httprunner {

namespace {

using base::Fail;

// Applies to the raw URL template, before variables are expanded.
constexpr std::size_t kMaxRawUrl = 20000;

bool IsJsonText(std::string_view text) { return base::IsJsonSyntax(text); }

// Exact, case-sensitive match against the seven names, so "get" is refused.
bool IsMethod(std::string_view m) {
  for (std::string_view known : {"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE", "OPTIONS"}) {
    if (m == known) return true;
  }
  return false;
}

// Lets the auth and body steps interpolate, store headers and mark private text through one object
// that writes into the same Prepared value.
class Builder {
 public:
  Builder(Prepared& out, Resolver& resolver) : out_(out), resolver_(resolver) {}

  // Empty text is never recorded, so an empty password or cookie value does not turn into a
  // pattern to scrub.
  void Mark(std::string_view text) {
    if (!text.empty()) out_.secrets.emplace(text);
  }

  base::Result<std::string> Interpolate(std::string_view text) { return resolver_.Interpolate(text); }

  // Stores a header (a later value of the same name wins) and records what
  // in it is private.
  base::Status SetHeader(std::string_view name, std::string_view value) {
    // Headers are keyed by canonical name, so "content-type" and "Content-Type" are the same entry
    // and the later value replaces the earlier one.
    if (!ValidHeader(name, value)) return Fail("요청 헤더 이름과 값을 확인하세요");
    out_.headers[CanonicalHeaderName(name)] = std::string(value);
    // A header whose name is not private is stored without marking. A secret inside its value is
    // still caught, because Prepare marks every secret value separately.
    if (!PrivateName(name, NameRule::kHeader)) return base::Ok();
    out_.private_headers.insert(ToLowerAscii(name));
    Mark(value);
    std::string lower = ToLowerAscii(value);
    // The prefix test runs on a lowercased copy, while the substring is taken from the original.
    // For "Bearer abc" both the whole value and "abc" are marked.
    if (lower.starts_with("bearer ")) Mark(TrimSpace(value.substr(7)));
    if (lower.starts_with("basic ")) {
      std::string_view credentials = TrimSpace(value.substr(6));
      Mark(credentials);
      // For Basic, the encoded credentials are marked, and so is the decoded password: everything
      // after the first colon, so "u:p:q" yields "p:q".
      if (auto decoded = base::Base64Decode(credentials)) {
        if (std::size_t colon = decoded->find(':'); colon != std::string::npos) Mark(decoded->substr(colon + 1));
      }
    }
    // Each cookie value is marked on its own. For "sid=abc; theme=dark", "abc" and "dark" are
    // recorded, trimmed of spaces.
    if (EqualsIgnoreCase(name, "cookie")) {
      std::string_view rest = value;
      while (!rest.empty()) {
        std::size_t semi = rest.find(';');
        std::string_view piece = rest.substr(0, semi);
        if (std::size_t eq = piece.find('='); eq != std::string_view::npos) Mark(TrimSpace(piece.substr(eq + 1)));
        if (semi == std::string_view::npos) break;
        rest = rest.substr(semi + 1);
      }
    }
    return base::Ok();
  }

 private:
  Prepared& out_;
  Resolver& resolver_;
};

// Applies the auth setting either as an Authorization header, or as an API key in a header or in
// the query map that Prepare encodes afterwards.
base::Status ApplyAuth(const Auth& auth, Builder& b, Prepared& out, QueryValues& query) {
  std::optional<AuthType> type = ParseAuthType(auth.type);
  if (!type) return Fail("인증 형식을 확인하세요");
  switch (*type) {
    case AuthType::kNone:
      return base::Ok();
    case AuthType::kBasic: {
      TRY_ASSIGN(std::string user, b.Interpolate(auth.username));
      TRY_ASSIGN(std::string password, b.Interpolate(auth.password));
      // The Basic credentials split at the first colon, so a colon in the user name would move
      // part of it into the password. With user "a" and password "b" the header is "Basic "
      // followed by base64 of "a:b".
      if (user.find(':') != std::string::npos) return Fail("Basic 인증 사용자 이름에는 콜론을 넣을 수 없습니다");
      b.Mark(password);
      std::string credentials = base::Base64Encode(user + ":" + password);
      b.Mark(credentials);
      return b.SetHeader("Authorization", "Basic " + credentials);
    }
    case AuthType::kBearer: {
      TRY_ASSIGN(std::string token, b.Interpolate(auth.token));
      // An expanded token that is empty is refused rather than sending "Bearer " with nothing
      // after it.
      if (token.empty()) return Fail("Bearer 토큰을 입력하세요");
      b.Mark(token);
      return b.SetHeader("Authorization", "Bearer " + token);
    }
    case AuthType::kApiKey: {
      TRY_ASSIGN(std::string key, b.Interpolate(auth.key));
      TRY_ASSIGN(std::string value, b.Interpolate(auth.value));
      if (key.empty() || value.empty()) return Fail("API 키 이름과 값을 입력하세요");
      b.Mark(value);
      std::optional<ApiKeyPlace> place = ParseApiKeyPlace(auth.in);
      if (!place) return Fail("API 키 위치를 확인하세요");
      if (*place == ApiKeyPlace::kQuery) {
        // Assignment replaces any values the URL or the query pairs already gave that name,
        // leaving only the key.
        query[key] = {value};
        out.private_queries.insert(key);
        return base::Ok();
      }
      TRY(b.SetHeader(key, value));
      // Recorded as private even when the key's name would not count as private by itself.
      out.private_headers.insert(ToLowerAscii(key));
      return base::Ok();
    }
  }
  // Reached only if the parsed type matches no case above.
  return Fail("인증 형식을 확인하세요");
}

// The GraphQL body: {"query": <the query as a JSON string>, "variables": <the
// object as written>}. Only empty variables mean an empty object; white space
// alone is no JSON object.
base::Result<std::string> GraphqlBody(const Body& body, Builder& b) {
  // For query "{a}" and empty variables the result is {"query":"{a}","variables":{}}. The
  // variables text is copied as written once it is checked to be JSON starting with "{".
  TRY_ASSIGN(std::string query, b.Interpolate(body.query));
  TRY_ASSIGN(std::string variables, b.Interpolate(body.variables));
  // Only an empty string becomes {}. White space alone trims to an empty view, which fails the
  // starts_with test.
  std::string_view vars = variables.empty() ? std::string_view("{}") : TrimSpace(variables);
  if (!vars.starts_with('{') || !IsJsonText(vars)) return Fail("GraphQL 변수는 JSON 객체로 입력하세요");
  std::string out = "{\"query\":";
  base::AppendJsonString(out, query);
  out += ",\"variables\":";
  out += vars;
  out += "}";
  return out;
}

// The body text and its content type ("" for none).
base::Status ApplyBody(const Body& body, Builder& b, Prepared& out, std::string& content_type) {
  std::optional<BodyMode> mode = ParseBodyMode(body.mode);
  if (!mode) return Fail("요청 본문 형식을 확인하세요");
  out.has_body = *mode != BodyMode::kNone;
  switch (*mode) {
    case BodyMode::kNone:
      return base::Ok();
    case BodyMode::kText: {
      TRY_ASSIGN(out.body, b.Interpolate(body.text));
      content_type = "text/plain; charset=utf-8";
      return base::Ok();
    }
    case BodyMode::kJson: {
      TRY_ASSIGN(out.body, b.Interpolate(body.text));
      if (!IsJsonText(out.body)) return Fail("JSON 본문 형식을 확인하세요");
      content_type = "application/json";
      return base::Ok();
    }
    case BodyMode::kGraphql: {
      TRY_ASSIGN(out.body, GraphqlBody(body, b));
      content_type = "application/json";
      return base::Ok();
    }
    case BodyMode::kUrlencoded: {
      QueryValues form;
      for (const Pair& f : body.fields) {
        if (!f.Enabled()) continue;
        TRY_ASSIGN(std::string key, b.Interpolate(f.key));
        TRY_ASSIGN(std::string value, b.Interpolate(f.value));
        // A repeated form key keeps all its values in order, and disabled fields are skipped.
        form[key].push_back(std::move(value));
      }
      out.body = EncodeQuery(form);
      content_type = "application/x-www-form-urlencoded";
      return base::Ok();
    }
  }
  return Fail("요청 본문 형식을 확인하세요");
}

}  // namespace

// A name must be a non-empty run of HTTP token characters. A value may contain tab and any byte
// from 0x20 up except 0x7F, so bytes of 0x80 and above (UTF-8) pass, and an empty value is valid.
bool ValidHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (char c : name) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c != '\0' && std::strchr("!#$%&'*+-.^_|~`", c) != nullptr);
    if (!token) return false;
  }
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 0x20 && b != 0x7F))) return false;
  }
  return true;
}

// The first letter and each letter after a hyphen become upper case, and all other letters lower
// case: "x-AUTH-token" becomes "X-Auth-Token".
std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string NewId() { return base::NewUuid(); }

// When base is given, text is resolved against it first, so the scheme, host and userinfo checks
// apply to the resolved address.
base::Result<Url> CheckedUrl(std::string_view text, const Url* base) {
  TRY_ASSIGN(Url url, ParseUrl(text));
  if (base != nullptr) url = ResolveReference(*base, url);
  if (url.scheme != "http" && url.scheme != "https") return Fail("HTTP 또는 HTTPS 주소만 사용할 수 있습니다");
  if (!url.has_authority || url.Hostname().empty()) return Fail("요청 주소에 호스트를 입력하세요");
  if (url.has_userinfo) return Fail("주소에 인증 정보를 넣지 말고 인증 설정을 사용하세요");
  return url;
}

base::Result<Prepared> Prepare(const ExecuteInput& input) {
  const Request& request = input.request;
  if (!IsMethod(request.method)) return Fail("HTTP 메서드를 확인하세요");
  // A timeout of 0 means the 30000 ms default. Others must be whole milliseconds from 100 to
  // 300000: 150.5 fails the floor test, and NaN fails the range test.
  double timeout = request.settings.timeout == 0 ? 30000 : request.settings.timeout;
  if (!(timeout >= 100 && timeout <= 300000) || std::floor(timeout) != timeout) {
    return Fail("제한 시간은 100~300000ms로 설정하세요");
  }

  TRY_ASSIGN(Resolver resolver, Resolver::Create(input.workspace, input.environment_id, &request.variables,
                                                 input.secrets, input.run_values));
  Prepared out;
  out.timeout = std::chrono::milliseconds(static_cast<long long>(timeout));
  Builder b(out, resolver);

  // Measured on the template before expansion; the expanded body is checked later against its own
  // limit.
  if (request.url.size() > kMaxRawUrl) return Fail("요청 주소가 너무 큽니다");
  TRY_ASSIGN(std::string url_text, resolver.Interpolate(request.url));
  TRY_ASSIGN(out.url, CheckedUrl(url_text));

  // All three pair lists are checked before any of them is used, so a bad entry fails the call
  // before any interpolation of pairs.
  TRY(ValidatePairs(request.query));
  TRY(ValidatePairs(request.headers));
  TRY(ValidatePairs(request.body.fields));

  // Each secret is marked twice, as its given value and as whatever the resolver yields for its
  // name, so either form is scrubbed from the result.
  for (const auto& [name, value] : input.secrets) {
    b.Mark(value);
    TRY_ASSIGN(std::string resolved, resolver.Resolve(name));
    b.Mark(resolved);
  }

  // The URL's own query comes first and the enabled request pairs are appended after it. Duplicate
  // keys keep every value.
  QueryValues query = ParseQuery(out.url.query.value_or(""));
  for (const Pair& p : request.query) {
    if (!p.Enabled()) continue;
    TRY_ASSIGN(std::string key, resolver.Interpolate(p.key));
    TRY_ASSIGN(std::string value, resolver.Interpolate(p.value));
    query[key].push_back(std::move(value));
  }
  for (const Pair& p : request.headers) {
    if (!p.Enabled()) continue;
    TRY_ASSIGN(std::string key, resolver.Interpolate(p.key));
    TRY_ASSIGN(std::string value, resolver.Interpolate(p.value));
    TRY(b.SetHeader(key, value));
  }
  // Auth runs after the headers, so its Authorization header replaces a hand-written one, and an
  // API key in the query replaces earlier values of that key.
  TRY(ApplyAuth(request.auth, b, out, query));
  std::string encoded = EncodeQuery(query);
  // An empty query becomes nullopt, so the URL gets no trailing "?".
  out.url.query = encoded.empty() ? std::nullopt : std::optional<std::string>(encoded);

  std::string content_type;
  TRY(ApplyBody(request.body, b, out, content_type));
  if (out.body.size() > kMaxRequestBody) return Fail("요청 본문이 너무 큽니다");
  // Any body mode other than none is refused on GET and HEAD, even when its text expands to
  // nothing.
  if (out.has_body && (request.method == "GET" || request.method == "HEAD")) {
    return Fail("GET과 HEAD 요청에는 본문을 넣을 수 없습니다");
  }
  // A Content-Type the user set, under any spelling of its name, is kept in place of the derived
  // one.
  if (!content_type.empty() && !out.headers.contains("Content-Type")) out.headers["Content-Type"] = content_type;
  return out;
}

}  // namespace corvane::httprunner
