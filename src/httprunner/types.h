// The records of the HTTP runner: the request as the runner reads it from the
// workspace document, the scopes and private values handed to it, and the
// recorded result of one execution with its check outcomes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace corvane::httprunner {

// A name/value record: globals, environment values, request variables, query,
// header and form-field pairs. JSON keys: key, value, enabled, secret.
struct Pair {
  std::string key;  // used as written, never trimmed
  std::string value;
  std::optional<bool> enabled;  // absent or true: enabled
  bool secret = false;          // the value lives in the private store, not here

  bool Enabled() const { return enabled.value_or(true); }
};

struct Environment {
  std::string id;
  std::vector<Pair> values;
};

// The scopes of a run: workspace globals and every environment.
struct Workspace {
  std::vector<Pair> globals;
  std::vector<Environment> environments;
};

// The kinds a request record names by text. Each has one table of the texts
// it is written as (types.cpp); a text outside it is refused where the
// record is used, with that place's message.
enum class BodyMode { kNone, kText, kJson, kUrlencoded, kGraphql };
enum class AuthType { kNone, kBasic, kBearer, kApiKey };
enum class ApiKeyPlace { kHeader, kQuery };
enum class CheckType { kStatus, kContains, kDuration, kJsonEquals, kJsonExists };

// Case-sensitive: "" or "none", "text", "json", "urlencoded", "graphql".
std::optional<BodyMode> ParseBodyMode(std::string_view text);
// Case-sensitive: "" or "none", "basic", "bearer", "apiKey" (also "apikey", "api-key").
std::optional<AuthType> ParseAuthType(std::string_view text);
// Case-sensitive: "" or "header", "query".
std::optional<ApiKeyPlace> ParseApiKeyPlace(std::string_view text);
// Case-sensitive: "status", "contains", "duration", "jsonEquals", "jsonExists".
std::optional<CheckType> ParseCheckType(std::string_view text);
// The text a check type is written as.
std::string_view CheckTypeText(CheckType type);

struct Body {
  std::string mode;  // as written; see BodyMode
  std::string text;
  std::vector<Pair> fields;
  std::string query;
  std::string variables;
};

struct Auth {
  std::string type;  // as written; see AuthType
  std::string token;
  std::string username;
  std::string password;
  std::string key;
  std::string value;
  std::string in;  // as written; see ApiKeyPlace
};

struct Settings {
  // Milliseconds; 0 means 30000. Kept as read so that a fraction is refused.
  double timeout = 0;
  std::optional<bool> follow_redirects;  // absent: follow
};

// One declarative check. JSON keys: type, name, path, expected, value, enabled.
struct Assertion {
  std::string type;  // as written; see CheckType
  std::string name;
  std::string path;
  std::optional<base::Json> expected;
  std::optional<base::Json> value;
  std::optional<bool> enabled;
};

// One extraction rule. JSON keys: path, variable, enabled.
struct Extraction {
  std::string path;
  std::string variable;
  std::optional<bool> enabled;
};

struct Request {
  std::string id;
  std::string method;
  std::string url;
  std::vector<Pair> query;
  std::vector<Pair> headers;
  std::vector<Pair> variables;
  Body body;
  Auth auth;
  std::vector<Assertion> tests;
  std::vector<Extraction> extract;
  Settings settings;
};

// Told how many body bytes have arrived and the declared length (-1 when
// unknown). Called on the executing thread; whatever it throws is ignored.
using ProgressFn = std::function<void(std::int64_t received, std::int64_t total)>;

// What the core hands to Execute.
struct ExecuteInput {
  Request request;
  Workspace workspace;
  std::string environment_id;  // empty: globals only
  // The run's private values (vault values and values learned from
  // responses), name -> value. Inserted as literal text, never expanded.
  std::map<std::string, std::string> secrets;
  // Values extracted by earlier requests of the same run; literal like secrets.
  std::map<std::string, std::string> run_values;
  ProgressFn progress;
};

struct Header {
  std::string key;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// One check outcome. JSON keys: name, passed, expected, actual.
struct TestResult {
  std::string name;
  bool passed = false;
  base::Json expected;
  base::Json actual;
};

// The recorded result of one executed request. Every text that reaches JSON
// is already scrubbed of private values; the Private* fields and `extracted`
// hold the unscrubbed data for the core's own use and are never written.
struct Result {
  std::string id;
  std::string request_id;
  std::string method;
  std::string url;
  int status = 0;  // 0 when no response arrived
  std::string status_text;
  std::vector<Header> headers;
  std::string body;
  std::string body_base64;
  std::string private_body;               // not written
  std::vector<Header> private_headers;    // not written
  std::string content_type;
  std::int64_t bytes = 0;
  double duration = 0;  // milliseconds, microsecond resolution
  std::string started_at;  // RFC 3339, UTC
  std::vector<TestResult> tests;
  std::map<std::string, std::string> extracted;          // not written
  std::map<std::string, std::string> extracted_preview;  // written as "extracted"
  bool redacted = false;
  std::string error;  // a transfer failure after sending started
};

// Lenient readers of the workspace document's records: a member of the wrong
// kind reads as its empty value (validation has refused such documents).
Pair PairFromJson(const base::Json& json);
std::vector<Pair> PairsFromJson(const base::Json& list);
Request RequestFromJson(const base::Json& request);
// The globals and environments of a workspace document.
Workspace WorkspaceFromJson(const base::Json& document);

base::Json ToJson(const TestResult& test);
base::Json ToJson(const Result& result);

}  // namespace corvane::httprunner
