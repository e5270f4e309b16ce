// Scrubbing of private values from everything a run records. One list of
// private header and field names and one scrubbing path, shared by every
// runner: texts, URLs, parsed JSON values and response bodies.
//
// A private text longer than three code points is replaced wherever it
// appears, in any of the forms it takes on the wire (as is, query-escaped,
// path-escaped, inside a JSON string); a shorter one only where a whole value
// equals it, so that "id" or "1" does not shred every record.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace corvane::httprunner {

inline constexpr std::string_view kRedactedMarker = "[REDACTED]";
// Stands for JSON nested too deeply to be scrubbed.
inline constexpr std::string_view kOmittedMarker = "[내용 생략]";
// Values below this depth (the root is 0) are replaced by kOmittedMarker.
inline constexpr int kMaxRedactDepth = 64;

// "cookie", "x-api-key", "set-cookie", "authorization", "proxy-authorization",
// compared without regard to case.
bool PrivateHeader(std::string_view name);

// A private header name, or a name that, lower-cased with "-" and "_" removed,
// is "password", "passwd", "secret" or "apikey", or ends with "token".
bool PrivateField(std::string_view name);

// Immutable once built; safe to share between threads.
class Redactor {
 public:
  // Redacts private field names only.
  Redactor() = default;
  // `values`: private texts (empty ones are ignored); `headers`: lower-case
  // names of headers whose values are private; `queries`: query parameter
  // names, as written, whose values are private.
  Redactor(const std::set<std::string>& values, std::set<std::string> headers, std::set<std::string> queries);

  // The whole text equals a private text.
  bool IsPrivate(std::string_view text) const;
  // PrivateField(name), or a private header name of this run, or a private query name.
  bool Field(std::string_view name) const;
  // Every occurrence of a private text's forms replaced by the marker.
  std::string Replace(std::string_view text) const;
  // The marker when the text is itself private, else Replace(text).
  std::string Text(std::string_view text) const;
  // A URL with private query values, and private texts in host, path, query
  // and fragment, replaced. A text that does not parse as a URL goes through Text.
  std::string Url(std::string_view url) const;
  // A parsed JSON value scrubbed member by member: members under a private
  // field name become the marker, member names and strings go through Text,
  // numbers whose literal is private become the marker, and values nested
  // deeper than kMaxRedactDepth become kOmittedMarker.
  base::Json Value(const base::Json& value, std::string_view key = {}, int depth = 0) const;

  struct Body {
    std::string text;    // what the result shows
    std::string base64;  // of the raw bytes when nothing changed, else of `text`
    bool redacted = false;
  };
  // A response body: `raw` as received, `text` decoded, `parsed` the JSON
  // value of `text` or null when the body is not JSON. A changed JSON body is
  // written back indented.
  Body Response(std::string_view raw, std::string_view text, const base::Json* parsed) const;

 private:
  base::Json ValueImpl(const base::Json& value, std::string_view key, int depth, bool& changed) const;

  std::set<std::string, std::less<>> values_;
  std::set<std::string, std::less<>> headers_;
  std::set<std::string, std::less<>> queries_;
  // Replacement forms, longest first (equal lengths in byte order), and for
  // each first byte the indexes of the forms starting with it, in that order.
  std::vector<std::string> forms_;
  std::array<std::vector<unsigned>, 256> by_first_byte_;
};

}  // namespace corvane::httprunner
