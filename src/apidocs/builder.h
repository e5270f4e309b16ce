// The state of one OpenAPI generation run: the issues raised so far, the texts
// that must never be written out, and the variable table that public values
// are expanded from. Internal to the apidocs module.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace corvane::apidocs {

using base::Json;

inline constexpr std::string_view kRedacted = "[REDACTED]";
inline constexpr std::string_view kOmitted = "[내용 생략]";

// Names of credentials: authorization, cookie, password, secret, token and
// API-key words.
bool IsPrivateKey(std::string_view name);
// The placeholders that importers put in place of private values.
bool IsImportedPlaceholder(std::string_view name);

class Builder {
 public:
  // Issues.
  void Issue(std::string_view path, std::string_view reason);
  const std::vector<Json>& issues() const { return issues_; }
  // Issues raised from here on name this request ("" for none).
  void SetRequest(std::string id) { request_id_ = std::move(id); }

  // Collecting texts that must never appear in the output.
  void Collect(std::string_view text);
  void CollectUrl(std::string_view text);
  void CollectJson(std::string_view text);
  // Adds the enabled pairs of `pairs` to the variable table; private ones are
  // collected and stand in the table as "[REDACTED]".
  void Merge(const Json& pairs);
  // Orders the collected texts longest first; call once collecting is done
  // and before anything is scrubbed.
  void SortSecrets();

  // The variable table, saved and restored around each request.
  using Table = std::map<std::string, std::string, std::less<>>;
  const Table& table() const { return table_; }
  void set_table(Table table) { table_ = std::move(table); }
  // The table's value of `name`, or none.
  std::optional<std::string> Lookup(std::string_view name) const;

  // The text with every collected private value, private variable reference
  // and inline credential replaced by "[REDACTED]".
  std::string Safe(std::string_view text) const;
  // The value with every text made safe, values under private keys replaced
  // and anything nested deeper than 50 levels cut.
  Json Sanitize(const Json& value, std::string_view key = {}, int depth = 0) const;
  // The text with its variable references expanded from the table (at most
  // 12 passes), then made safe; "[REDACTED]" when it grows beyond 1 MiB.
  std::string Expand(std::string_view text) const;

 private:
  bool IsPrivateName(std::string_view name) const;
  void CollectJsonValue(const Json& value, int depth);

  std::vector<Json> issues_;
  std::string request_id_;
  std::set<std::string> secret_set_;
  std::vector<std::string> secrets_;  // longest first after SortSecrets
  Table table_;
  std::set<std::string, std::less<>> private_names_;
};

// Splits `text` as a URL reference: scheme, authority (user information and
// host), path, query and fragment. Fails on control characters, a malformed
// percent escape in the path and a host holding characters no host may.
struct UrlParts {
  std::string scheme;  // lower case; empty for a reference without one
  bool has_authority = false;
  std::optional<std::string> userinfo;  // as written, without the "@"
  std::string host;                     // with port, as written
  std::string path;                     // as written
  std::optional<std::string> query;     // without "?"
};
std::optional<UrlParts> SplitUrl(std::string_view text);

}  // namespace corvane::apidocs
