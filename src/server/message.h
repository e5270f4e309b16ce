// Pieces of HTTP message handling that the connection uses and the tests
// check directly: request targets, header hygiene and the Date field.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::server {

struct Target {
  std::string path;   // percent-decoded
  std::string query;  // raw
};

// Splits an origin-form ("/a%20b?x=1"), absolute-form ("http://h/a?x=1") or
// asterisk-form ("*") target. nullopt for any other form and for a path with a
// malformed percent escape.
std::optional<Target> ParseTarget(std::string_view target);

// True for a header field name made only of token characters.
bool IsFieldName(std::string_view name);
// The value with carriage returns, line feeds and NULs turned into spaces, so
// that a value can never end the field early.
std::string CleanFieldValue(std::string_view value);
// Appends CleanFieldValue(value) to `out`.
void AppendFieldValue(std::string& out, std::string_view value);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HttpDate(std::chrono::system_clock::time_point when);
// HttpDate of the current second, formatted once a second per thread.
const std::string& CurrentHttpDate();

}  // namespace corvane::server
