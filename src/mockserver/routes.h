// The mock server's route table: what a workspace snapshot serves. Each HTTP
// or GraphQL request of the workspace becomes one route (its method and a
// pattern over request paths) with one canned answer taken from its saved
// examples. Internal to the mockserver module; the tests use it directly.
#pragma once

#include <re2/re2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace corvane::mockserver {

struct Pattern {
  std::string regex;      // "^...$" over a percent-decoded request path
  std::string canonical;  // the path with every variable part written "{}"
  long long weight = 0;   // specificity: literal segments count most
};

struct Route {
  std::string method;  // exactly as stored in the request
  std::shared_ptr<const re2::RE2> pattern;
  std::string canonical;
  long long weight = 0;
  int status = 200;
  std::string content_type;
  std::string body;
};

inline constexpr std::string_view kDefaultContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kDefaultBody = "Corvane mock response\n";
// A saved example body larger than this cannot be served.
inline constexpr std::size_t kMaxResponseBody = 8u << 20;

// Public variables: name to value, from enabled, non-secret pairs.
using Variables = std::map<std::string, std::string, std::less<>>;

// The path a request URL serves at, percent-decoded, with every "{{name}}"
// left after a leading base-address variable written "{name}". Leading
// "{{name}}" references are replaced by their values (an unknown or empty one
// is dropped), so "{{baseUrl}}/users" serves "/users" whatever baseUrl holds.
base::Result<std::string> PathOf(std::string_view url, const Variables& variables);

// The pattern of a path: "{name}" and ":name" segments match any one segment,
// "{name}" inside a segment matches a run of that segment; the rest is
// literal.
Pattern PatternOf(std::string_view path);

// The routes of a validated workspace document, most specific first and in
// workspace order among equals.
base::Result<std::vector<Route>> BuildRoutes(const base::Json& document);

}  // namespace corvane::mockserver
