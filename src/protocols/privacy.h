// The redaction state of one streaming run: the private texts, query names and
// header names found while preparing it. Scrubbing goes through the HTTP
// runner's one redactor, and header and field names through its one list of
// private names, so every runner hides the same things.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "httprunner/privacy.h"

namespace corvane::protocols {

// A name whose value is private wherever this module records it: the HTTP
// runner's header names (x-api-key included) and the run's field names
// (authorization, cookie, password, secret, api key, ...token, in any case,
// with or without "-" and "_").
bool PrivateField(std::string_view name);

// Filled during preparation only, then read by every thread of the run
// without a lock.
class Privacy {
 public:
  void AddValue(std::string_view value);  // empty values are ignored
  void AddHeader(std::string_view name);  // stored lower case
  void AddQuery(std::string_view name);
  // Builds the redactor; call once preparation has added everything.
  void Seal();

  bool HeaderPrivate(std::string_view name) const;  // PrivateField or added
  // "[REDACTED]" for a private text, else every private text's forms replaced.
  std::string Text(std::string_view text) const;
  // Private query values replaced, the path through Text; the host kept.
  std::string Url(std::string_view url) const;
  // One JSON value: scrubbed (member names too) and written compactly;
  // anything else: made valid UTF-8 and through Text.
  std::string Body(std::string_view body) const;

  const std::set<std::string>& values() const { return values_; }

 private:
  std::set<std::string> values_;
  std::set<std::string> headers_;
  std::set<std::string> queries_;
  httprunner::Redactor redactor_;
};

}  // namespace corvane::protocols
