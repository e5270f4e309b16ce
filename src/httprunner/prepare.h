// Request preparation: a saved request and its scopes become a concrete HTTP
// request (method, URL with its final query, headers, body, timeout), with
// the private texts, header names and query names recorded for redaction.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "httprunner/types.h"
#include "httprunner/url.h"

namespace corvane::httprunner {

inline constexpr std::size_t kMaxRequestBody = 1 << 20;

struct Prepared {
  Url url;
  // Canonical header names (Content-Type), one value each.
  std::map<std::string, std::string> headers;
  std::string body;
  bool has_body = false;  // every body mode but "" and "none", even when empty
  std::chrono::milliseconds timeout{30000};
  std::set<std::string> secrets;          // never holds the empty text
  std::set<std::string> private_headers;  // lower case
  std::set<std::string> private_queries;  // as written
};

base::Result<Prepared> Prepare(const ExecuteInput& input);

// Parses `text` (resolved against `base` when given) and accepts only http and
// https URLs with a host and without user information.
base::Result<Url> CheckedUrl(std::string_view text, const Url* base = nullptr);

// A header name of HTTP token characters and a value of tabs and characters
// from U+0020 on, DEL excluded.
bool ValidHeader(std::string_view name, std::string_view value);

// "content-TYPE" -> "Content-Type".
std::string CanonicalHeaderName(std::string_view name);

// A new version-4 UUID for result ids.
std::string NewId();

}  // namespace corvane::httprunner
