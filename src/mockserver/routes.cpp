/*
 * Builds the mock server's route table from a workspace document. BuildRoutes first collects
 * public global variables. For each HTTP or GraphQL request it then layers the request's own
 * variables on top, reduces its URL to a path with PathOf and turns that path into an anchored
 * regex, a canonical form and a weight with PatternOf. It compiles the regex and fills in the
 * canned answer with SetResponse. A method with a given canonical pattern may appear only once,
 * and the finished routes are stable-sorted by weight, highest first.
 */
#include "mockserver/routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "httprunner/url.h"
#include "model/model.h"

namespace corvane::mockserver {

namespace {

using base::Json;

// Leading base-address references resolved before the path is taken; a
// chain longer than this is left as it stands.
constexpr int kMaxLeadingPasses = 12;
// What a whole-segment variable and an embedded variable match.
constexpr std::string_view kSegmentRegex = "[^/]+";
// A literal segment outweighs any variable one at the same place.
constexpr long long kLiteralSegmentWeight = 100;

// Returns an empty view when the text is all white space; otherwise it returns the span from the
// first to the last non-space byte, so "  a b " gives "a b".
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// ASCII only; every other byte, including those of UTF-8 sequences, is left unchanged.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// [A-Za-z_][A-Za-z0-9_.-]*
bool IsName(std::string_view text) {
  if (text.empty() || !IsNameStart(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), IsNameChar);
}

// "{name}" or ":name" as a whole segment.
bool IsWholeVariable(std::string_view segment) {
  if (segment.starts_with(':')) return IsName(segment.substr(1));
  // size() > 2 rules out "{}", and a segment such as "{not a name}" fails IsName, so it is treated
  // as literal text.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}' &&
         IsName(segment.substr(1, segment.size() - 2));
}

// The length of an embedded "{name}" starting at `at`, or 0.
std::size_t EmbeddedVariableAt(std::string_view segment, std::size_t at) {
  // For "{name}.json" at 0, close is 5, so 6 is returned and the caller skips the whole "{name}".
  // An unclosed brace or an invalid name returns 0, and the brace is kept as a literal character.
  if (segment[at] != '{') return 0;
  auto close = segment.find('}', at + 1);
  if (close == std::string_view::npos || !IsName(segment.substr(at + 1, close - at - 1))) return 0;
  return close - at + 1;
}

// Every "{{name}}" (name without braces) written as "{name}".
std::string SingleBraces(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A "{{" with no closing "}}", an empty name or a name holding braces is copied through byte
    // by byte. Otherwise "/users/{{id}}" becomes "/users/{id}", with the name not trimmed.
    if (text.substr(i).starts_with("{{")) {
      auto close = text.find("}}", i + 2);
      std::string_view name = close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
      if (!name.empty() && name.find_first_of("{}") == std::string_view::npos) {
        out.append("{").append(name).append("}");
        i = close + 2;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// Variables of a pair list: enabled, non-secret pairs, key to value.
void AddPublic(Variables& variables, const Json& pairs) {
  for (const Json& pair : model::List(pairs)) {
    const Json& enabled = pair.Get("enabled");
    // Only an explicit false disables a pair; a pair with no "enabled" field counts as enabled.
    if (enabled.IsBool() && !enabled.AsBool()) continue;
    if (pair.Get("secret").AsBool()) continue;
    // A later pair with the same key overwrites an earlier one, which is how request variables
    // added after the globals replace them.
    variables.insert_or_assign(model::Str(pair.Get("key")), model::Str(pair.Get("value")));
  }
}

// The status of a servable example: "default" is 200; 200..599 as written.
std::optional<int> ServableStatus(std::string_view status) {
  if (status == "default") return 200;
  int value = 0;
  auto [end, ec] = std::from_chars(status.data(), status.data() + status.size(), value);
  // from_chars must consume the whole string, so "201x" or " 201" is refused; empty statuses and
  // ones below 200, such as 101, are not servable.
  if (status.empty() || ec != std::errc() || end != status.data() + status.size() || value < 200 || value > 599) {
    return std::nullopt;
  }
  return value;
}

// The canned answer of a request: its first servable example, or the default.
base::Status SetResponse(Route& route, const Json& request) {
  // The defaults are set first, so a request with no servable example still answers with the
  // default status, type and body.
  route.content_type = std::string(kDefaultContentType);
  route.body = std::string(kDefaultBody);
  for (const Json& example : model::List(request.Get("examples"))) {
    auto status = ServableStatus(model::Str(example.Get("status")));
    // The first servable example ends the search. If its content type or size check fails, the
    // whole build fails rather than falling back to a later example.
    if (!status) continue;
    const std::string& content_type = model::Str(example.Get("contentType"));
    if (content_type.find_first_of("\r\n") != std::string::npos) {
      return base::Fail("응답 Content-Type에 줄바꿈을 넣을 수 없습니다");
    }
    const std::string& body = model::Str(example.Get("body"));
    if (body.size() > kMaxResponseBody) return base::Fail("모의 응답 본문은 최대 8MB입니다");
    route.status = *status;
    // An empty content type keeps the default one.
    if (!content_type.empty()) route.content_type = content_type;
    route.body = body;
    break;
  }
  return base::Ok();
}

bool Served(const Json& request) {
  const std::string& protocol = model::Str(request.Get("protocol"));
  // A request with no protocol counts as HTTP.
  return protocol.empty() || protocol == "http" || protocol == "graphql";
}

}  // namespace

base::Result<std::string> PathOf(std::string_view url, const Variables& variables) {
  std::string text(Trim(url));
  // Each pass replaces one leading "{{name}}", looked up by its trimmed name. A value that is
  // itself a reference, such as outer holding "{{baseUrl}}", is expanded on the next pass. A value
  // that refers to itself stops after kMaxLeadingPasses with its reference left in place.
  for (int pass = 0; pass < kMaxLeadingPasses && text.starts_with("{{"); ++pass) {
    auto close = text.find("}}", 2);
    if (close == std::string::npos) return base::Fail("잘못된 주소 변수");
    auto found = variables.find(Trim(std::string_view(text).substr(2, close - 2)));
    std::string rest = text.substr(close + 2);
    // An unknown or empty variable is dropped, no further passes run, and the rest of the URL is
    // taken as it stands.
    if (found == variables.end() || found->second.empty()) {
      text = std::string(Trim(rest));
      break;
    }
    text = std::string(Trim(found->second + rest));
  }
  // An absolute address: its path is whatever follows the authority. A
  // "://" inside the path, query or fragment does not make one.
  auto separator = text.find("://");
  if (separator != std::string::npos && separator < text.find_first_of("/?#")) {
    std::string scheme = Lower(std::string_view(text).substr(0, separator));
    if (scheme != "http" && scheme != "https") return base::Fail("HTTP 주소가 아닙니다");
    auto path_start = text.find_first_of("/?#", separator + 3);
    if (path_start == std::string::npos) {
      text = "/";
    } else {
      text = text.substr(path_start);
      if (text[0] != '/') text.insert(0, "/");
    }
  }
  // A path that begins "//" (a base address ending in "/" joined to "/x")
  // stays a path: read on its own it would name a host.
  std::string reference = SingleBraces(text);
  // The added authority lets the parser read the leading "//" as part of the path; only the parsed
  // path is used from here on.
  if (reference.starts_with("//")) reference.insert(0, "http://mock");
  TRY_ASSIGN(httprunner::Url parsed, httprunner::ParseUrl(reference));
  // Percent escapes are decoded after parsing, so "%20" becomes a space. A relative reference like
  // "users/1" comes out without a leading slash and is refused by the next check.
  std::string path = parsed.path.empty() ? "/" : httprunner::PathUnescape(parsed.path);
  if (!path.starts_with('/')) return base::Fail("경로는 /로 시작해야 합니다");
  return path;
}

Pattern PatternOf(std::string_view path) {
  Pattern pattern;
  pattern.regex = "^";
  std::size_t start = 0;
  // Splits at every "/", so the empty segments from a leading, doubled or trailing slash each
  // count as a literal segment of weight 100. For "/users/{id}": "" gives 100, "users" gives 5 +
  // 100 and "{id}" gives 0, a total of 205.
  for (bool first = true;; first = false) {
    auto end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Separators go between segments, not before the first one, so the empty first segment of "/x"
    // still yields "^/x$".
    if (!first) {
      pattern.regex += '/';
      pattern.canonical += '/';
    }
    if (IsWholeVariable(segment)) {
      pattern.regex += kSegmentRegex;
      pattern.canonical += "{}";
    } else {
      bool embedded = false;
      std::string literal;
      auto flush = [&] {
        // QuoteMeta escapes regex characters, so "." and "a+b(c)" match only themselves.
        pattern.regex += re2::RE2::QuoteMeta(literal);
        pattern.canonical += literal;
        literal.clear();
      };
      for (std::size_t i = 0; i < segment.size();) {
        // Each literal byte adds 1. A segment with an embedded variable misses the extra 100, so
        // "/files/{name}.json" scores 100 + 105 + 5 = 210.
        if (std::size_t length = EmbeddedVariableAt(segment, i)) {
          flush();
          pattern.regex += kSegmentRegex;
          pattern.canonical += "{}";
          embedded = true;
          i += length;
        } else {
          literal.push_back(segment[i++]);
          ++pattern.weight;
        }
      }
      flush();
      if (!embedded) pattern.weight += kLiteralSegmentWeight;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  pattern.regex += "$";
  return pattern;
}

base::Result<std::vector<Route>> BuildRoutes(const Json& document) {
  Variables globals;
  AddPublic(globals, document.Get("globals"));
  std::vector<Route> routes;
  std::set<std::string, std::less<>> keys;
  // Paths are matched byte for byte: a request path may hold any bytes once
  // decoded, valid UTF-8 or not.
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  // A bad pattern is reported through the returned error instead of being logged.
  options.set_log_errors(false);
  for (const Json& request : model::List(document.Get("requests"))) {
    if (!Served(request)) continue;
    // Copied for each request, so one request's variables never reach another request.
    Variables variables = globals;
    AddPublic(variables, request.Get("variables"));
    const std::string& name = model::Str(request.Get("name"));
    auto path = PathOf(model::Str(request.Get("url")), variables);
    if (!path) return base::Fail(fmt::format("요청 {:?}의 모의 경로를 확인하세요: {}", name, path.error().message));
    Pattern pattern = PatternOf(*path);
    Route route;
    route.method = model::Str(request.Get("method"));
    // The key uses the canonical form, so "/users/{id}" and "/users/:userId" collide; the method
    // is compared exactly as written.
    if (!keys.insert(route.method + " " + pattern.canonical).second) {
      return base::Fail("같은 메서드와 모의 경로 패턴이 겹칩니다. 중복 요청을 정리하세요");
    }
    // A pointer to a const regex lets copies of a Route share one compiled pattern.
    auto compiled = std::make_shared<const re2::RE2>(pattern.regex, options);
    if (!compiled->ok()) {
      return base::Fail(fmt::format("요청 {:?}의 모의 경로를 확인하세요: {}", name, compiled->error()));
    }
    route.pattern = std::move(compiled);
    route.canonical = std::move(pattern.canonical);
    route.weight = pattern.weight;
    TRY(SetResponse(route, request));
    routes.push_back(std::move(route));
  }
  if (routes.empty()) return base::Fail("모의 응답을 제공할 HTTP 요청이 없습니다");
  // stable_sort keeps workspace order among routes of equal weight.
  std::stable_sort(routes.begin(), routes.end(), [](const Route& a, const Route& b) { return a.weight > b.weight; });
  return routes;
}

}  // namespace corvane::mockserver
