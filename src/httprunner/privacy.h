// The privacy engine: which names hold private values, the private set of a
// run, learning private values from a response, and scrubbing them out of
// texts, URLs, JSON values, response bodies and whole request results.
// Every runner and every record goes through this one path.
//
// A private text longer than three code points is replaced wherever it
// appears, in any of the forms it takes on the wire (as is, query-escaped,
// path-escaped, inside a JSON string, and percent-decoded in URL paths); a
// shorter one only where a whole value equals it, so that "id" or "1" does
// not shred every record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "httprunner/types.h"

namespace corvane::httprunner {

inline constexpr std::string_view kRedactedMarker = "[REDACTED]";
// Stands for JSON nested too deeply to be scrubbed.
inline constexpr std::string_view kOmittedMarker = "[내용 생략]";
// Values below this depth (the root is 0) are replaced by kOmittedMarker.
inline constexpr int kMaxRedactDepth = 64;

// Each part of the program has its own list of private names; they share one
// table (see private_names.cpp). "Folded" below means lower-cased with every
// "-" and "_" removed.
enum class NameRule {
  // The five private header names, compared lower-cased: cookie, x-api-key,
  // set-cookie, authorization, proxy-authorization.
  kHeader,
  // The HTTP runner's field rule: a private header name, or folded
  // password, passwd, secret, apikey, or ending in "token".
  kHttpField,
  // The run's rule (pipeline, script variables, learning from responses):
  // folded authorization, proxyauthorization, cookie, setcookie, password,
  // passwd, secret, apikey, xapikey, or ending in "token".
  kRun,
  // The streaming runner's rule: kRun without xapikey.
  kStream,
};

bool PrivateName(std::string_view name, NameRule rule);

// Scrubs texts with one run's private texts and names. Immutable once built;
// safe to share between threads.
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
  // A kHttpField name, a private header name of this run, or a private query name.
  bool Field(std::string_view name) const;
  // Every occurrence of a private text's forms replaced by the marker.
  std::string Replace(std::string_view text) const;
  // The marker when the text is itself private, else Replace(text).
  std::string Text(std::string_view text) const;
  // A URL with private query values replaced, and private texts replaced in
  // host, path segments and fragment, also where they are percent-escaped in
  // another way than ours. A text that does not parse as a URL goes through Text.
  std::string Url(std::string_view url) const;
  // A form-encoded text (a query string or an x-www-form-urlencoded body)
  // with values under private names or holding private texts replaced;
  // unchanged (byte for byte) when nothing in it is private.
  std::string Form(std::string_view form) const;
  // A parsed JSON value scrubbed member by member: members under a Field
  // name become the marker, member names and strings go through Text,
  // numbers whose literal is private become the marker, and values nested
  // deeper than kMaxRedactDepth become kOmittedMarker.
  base::Json Value(const base::Json& value, std::string_view key = {}, int depth = 0) const;

  // Body bytes with every private text replaced, other bytes kept as they
  // are (an image stays an image). None when the scrubbed bytes, decoded by
  // the charset of `content_type`, would still show a private text: then only
  // the scrubbed decoded text may be kept.
  std::optional<std::string> Bytes(std::string_view raw, std::string_view content_type) const;

  struct Body {
    std::string text;    // what the result shows
    std::string base64;  // the bytes kept: raw, scrubbed raw, or the shown text
    bool redacted = false;
  };
  // A response body: `raw` as received, `text` decoded, `parsed` the JSON
  // value of `text` or null when the body is not JSON. A changed JSON body is
  // written back indented and its bytes are those of that text; any other
  // body keeps its bytes, scrubbed (see Bytes).
  Body Response(std::string_view raw, std::string_view text, const base::Json* parsed,
                std::string_view content_type) const;

 private:
  base::Json ValueImpl(const base::Json& value, std::string_view key, int depth, bool& changed) const;
  // A query string or form re-encoded with private values replaced; sets
  // `changed` when anything was replaced.
  std::string QueryPart(std::string_view query, bool& changed) const;
  // A path segment or fragment as written, scrubbed as written and decoded.
  std::string EscapedPart(std::string_view raw, std::string (*escape)(std::string_view)) const;

  std::set<std::string, std::less<>> values_;
  std::set<std::string, std::less<>> headers_;
  std::set<std::string, std::less<>> queries_;
  // The length of the longest form the text begins with; 0 for none.
  std::size_t LongestForm(std::string_view text) const;

  struct FormSpan {
    std::size_t offset;
    std::size_t length;
  };
  std::string_view FormAt(std::size_t i) const { return std::string_view(arena_).substr(forms_[i].offset, forms_[i].length); }

  // Replacement forms in byte order, stored one after another in arena_, and
  // for each first byte the range [first, second) of the forms starting with it.
  std::string arena_;
  std::vector<FormSpan> forms_;
  std::array<std::pair<std::uint32_t, std::uint32_t>, 256> first_byte_{};
};

// The private set of one run: every value that must never be recorded. At
// most kMaxValues values of kMaxBytes together; a value past either bound is
// not kept and marks the set limited for the rest of the run, since from then
// on nothing can be trusted to be scrubbed. Owned by one thread.
class PrivateSet {
 public:
  static constexpr std::size_t kMaxValues = 2000;
  static constexpr std::size_t kMaxBytes = 1'048'576;

  // Ignores empty and known values.
  void Add(std::string_view value);
  bool limited() const { return limited_; }
  std::size_t size() const { return values_.size(); }
  // The values as runners and scripts receive them: "__kiv_private_0",
  // "__kiv_private_1"...
  std::map<std::string, std::string> Names() const;
  // A redactor of these values (no private header or query names).
  Redactor MakeRedactor() const;

 private:
  std::map<std::string, std::string> values_;  // lower-case hex SHA-256 -> value
  std::size_t bytes_ = 0;
  bool limited_ = false;
};

// Adds what a response reveals as private (kRun names): the values of private
// response headers, and values under private names in a JSON body (strings
// and numbers, to a depth of 64) or in a form-encoded body. Reads the
// unscrubbed private_headers and private_body; stops once the set is limited.
void LearnFromResponse(const Result& result, PrivateSet& set);

// Scrubs every value of the set out of a result: URL, status text, content
// type, error, body and its base64 bytes, header values, extraction previews,
// and check names, expected and actual values.
void ScrubResult(Result& result, const PrivateSet& set);

}  // namespace corvane::httprunner
