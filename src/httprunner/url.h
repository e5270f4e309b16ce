// URLs as the HTTP runner handles them: parsing of absolute and relative
// references, resolution of a redirect target against the current URL, and the
// form and path escapes used for query strings and redaction.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::httprunner {

struct Url {
  std::string scheme;      // lower case; empty for a relative reference
  bool has_authority = false;
  bool has_userinfo = false;
  std::string host;        // host and optional port as written, without user information
  std::string path;        // as written (escapes kept)
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // The host name without port and brackets.
  std::string Hostname() const;
  // The port as written, or empty.
  std::string Port() const;
  // The host in lower case with the scheme's default port made explicit, for
  // comparing origins.
  std::string HostKey() const;
  // The full text, the path escaped where it holds bytes a URL cannot carry.
  std::string String() const;
  // The text to send: String() without the fragment.
  std::string WithoutFragment() const;
};

// Parses a URL reference. Refuses control characters, a bad scheme, bad
// percent escapes in path or fragment, and a malformed host or port.
base::Result<Url> ParseUrl(std::string_view text);

// Resolves `reference` against an absolute `base` (RFC 3986, section 5.2).
Url ResolveReference(const Url& base, const Url& reference);

// Query-component escape of a form: space as "+", everything but
// A-Z a-z 0-9 - _ . ~ percent-encoded.
std::string QueryEscape(std::string_view text);
// Path-segment escape: keeps A-Z a-z 0-9 - _ . ~ $ & + : = @, encodes the rest.
std::string PathEscape(std::string_view text);

// Keeps what a path may carry as it is (unreserved, sub-delimiters, ":", "@",
// "/", "%" escapes) and percent-encodes every other byte.
std::string EscapeUrlPath(std::string_view path);

// Decodes a form-encoded query ("+" as space). A "%" that does not start an
// escape is kept as a literal "%".
std::string QueryUnescape(std::string_view text);
// Decodes percent escapes of a path segment or fragment ("+" stays "+"), with
// the same leniency.
std::string PathUnescape(std::string_view text);

// Query parameters: names in byte order, each name's values in the order added.
using QueryValues = std::map<std::string, std::vector<std::string>>;
QueryValues ParseQuery(std::string_view query);
std::string EncodeQuery(const QueryValues& values);

}  // namespace corvane::httprunner
