// The private set of a run, what a response teaches it, and the last scrub of
// a result with everything the run knows to be private.
#include <fmt/format.h>

#include <vector>

#include "base/crypto.h"
#include "base/json_reader.h"
#include "httprunner/assertions.h"
#include "httprunner/privacy.h"
#include "httprunner/text.h"
#include "httprunner/url.h"

namespace corvane::httprunner {

namespace {

using base::Json;

// Members deeper than this (the root's members are at 0) are not looked at.
constexpr int kLearnDepth = 64;
// MediaType lower-cases what it returns, so this constant has to be lower-case to ever compare
// equal.
constexpr std::string_view kFormMediaType = "application/x-www-form-urlencoded";

// The media type of a Content-Type value, lower-cased, without parameters.
std::string MediaType(std::string_view content_type) {
  // With no ';', find gives npos and substr keeps the whole value, so
  // "Application/X-WWW-Form-Urlencoded; charset=utf-8" and a bare
  // "application/x-www-form-urlencoded" both come out as the lower-case media type.
  std::size_t semi = content_type.find(';');
  return ToLowerAscii(TrimSpace(content_type.substr(0, semi)));
}

// Only the first header whose key matches, ignoring case, is seen. The pointer is valid only while
// the vector is left unchanged.
const std::string* FindHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (EqualsIgnoreCase(h.key, name)) return &h.value;
  }
  return nullptr;
}

bool IsFormBody(const std::vector<Header>& headers) {
  const std::string* content_type = FindHeader(headers, "Content-Type");
  return content_type != nullptr && MediaType(*content_type) == kFormMediaType;
}

// The literal a number was read with, else its shortest form.
std::string NumberLiteral(const Json& number) {
  std::string literal(number.NumberText());
  if (literal.empty()) base::AppendJsonNumber(literal, number.AsNumber());
  return literal;
}

// Walks the parsed body depth-first with an explicit stack instead of recursion. For each frame, a
// member with a run-rule private name gives its string, or its number literal, to the set. Object
// and array children are pushed one level deeper. Frames at depth kLearnDepth or more are dropped
// without being read. The walk stops as soon as the set becomes limited.
void LearnFromJson(const Json& root, PrivateSet& set) {
  struct Frame {
    const Json* value;
    int depth;
  };
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty() && !set.limited()) {
    Frame frame = stack.back();
    stack.pop_back();
    if (frame.depth >= kLearnDepth) continue;
    for (const auto& [key, value] : frame.value->Members()) {
      if (PrivateName(key, NameRule::kRun)) {
        if (value.IsString()) set.Add(value.AsString());
        // The literal as read is kept, so a number written "1.50" is learned as "1.50" and matches
        // the same bytes in later text.
        if (value.IsNumber()) set.Add(NumberLiteral(value));
      }
      if (value.IsObject() || value.IsArray()) stack.push_back({&value, frame.depth + 1});
    }
    for (const auto& item : frame.value->Items()) {
      if (item.IsObject() || item.IsArray()) stack.push_back({&item, frame.depth + 1});
    }
  }
}

// A check's expected or actual value: its JSON text scrubbed, parsed back
// when it still is JSON, else kept as the scrubbed text.
Json ScrubShownValue(const Redactor& redactor, const Json& value) {
  // When scrubbing leaves the text unchanged, the original value is returned, which keeps its
  // number texts. Otherwise the scrubbed text is parsed again with number text kept. If it no
  // longer parses, the scrubbed text is shown as a plain string.
  std::string text = base::WriteJson(value);
  std::string scrubbed = redactor.Text(text);
  if (scrubbed == text) return value;
  auto parsed = base::ReadJson(scrubbed, {.keep_number_text = true});
  return parsed ? *parsed : Json(scrubbed);
}

}  // namespace

// Values are deduplicated by their SHA-256 digest before the limits are checked, so adding a known
// value again never sets limited_. A value that would pass kMaxValues or kMaxBytes is dropped and
// sets limited_. LearnFromJson and LearnFromResponse stop learning once it is set.
void PrivateSet::Add(std::string_view value) {
  if (value.empty()) return;
  std::string digest = base::Sha256Hex(value);
  if (values_.contains(digest)) return;
  if (values_.size() >= kMaxValues || bytes_ + value.size() > kMaxBytes) {
    limited_ = true;
    return;
  }
  bytes_ += value.size();
  values_.emplace(std::move(digest), std::string(value));
}

// Names run __kiv_private_0, _1 and so on, in the iteration order of values_, not in the order the
// values were added.
std::map<std::string, std::string> PrivateSet::Names() const {
  std::map<std::string, std::string> names;
  int n = 0;
  for (const auto& [digest, value] : values_) names.emplace(fmt::format("__kiv_private_{}", n++), value);
  return names;
}

Redactor PrivateSet::MakeRedactor() const {
  std::set<std::string> values;
  for (const auto& [digest, value] : values_) values.insert(value);
  return Redactor(values, {}, {});
}

// Headers are learned first, even when the body is empty. A form body gives every value of each
// private-named field. Any other body is learned only when ParseBodyJson returns a value.
void LearnFromResponse(const Result& result, PrivateSet& set) {
  for (const Header& header : result.private_headers) {
    if (PrivateName(header.key, NameRule::kRun)) set.Add(header.value);
  }
  if (set.limited() || result.private_body.empty()) return;
  if (IsFormBody(result.private_headers)) {
    for (const auto& [name, values] : ParseQuery(result.private_body)) {
      if (!PrivateName(name, NameRule::kRun)) continue;
      for (const std::string& value : values) set.Add(value);
    }
    return;
  }
  if (auto body = ParseBodyJson(result.private_body)) LearnFromJson(*body, set);
}

// The body is scrubbed as a form or as plain text, depending on the private Content-Type. Then the
// base64 copy is brought in line. A rewritten form is re-encoded from its new text. Otherwise the
// decoded bytes go through redactor.Bytes, and are re-encoded only if they differ.
void ScrubResult(Result& result, const PrivateSet& set) {
  Redactor redactor = set.MakeRedactor();
  bool form = IsFormBody(result.private_headers);
  std::string body = form ? redactor.Form(result.body) : redactor.Text(result.body);
  bool changed = body != result.body;
  result.body = std::move(body);
  result.url = redactor.Url(result.url);
  result.error = redactor.Text(result.error);
  result.status_text = redactor.Text(result.status_text);
  result.content_type = redactor.Text(result.content_type);
  if (changed && form) {
    // The bytes of a rewritten form are those of its new text.
    result.body_base64 = base::Base64Encode(result.body);
  } else if (!result.body_base64.empty()) {
    if (auto decoded = base::Base64Decode(result.body_base64)) {
      const std::string* content_type = FindHeader(result.private_headers, "Content-Type");
      std::optional<std::string> bytes = redactor.Bytes(*decoded, content_type ? *content_type : "");
      // When Bytes gives no result, the already scrubbed text body stands in for the bytes. So a
      // body whose text was scrubbed still gets its base64 rewritten.
      std::string kept = bytes ? std::move(*bytes) : result.body;
      if (kept != *decoded) {
        result.body_base64 = base::Base64Encode(kept);
        changed = true;
      }
    }
  }
  // redacted reflects only changes to the body and its bytes. Scrubbing the URL, error, headers,
  // previews and tests never sets it.
  if (changed) result.redacted = true;
  for (auto& header : result.headers) header.value = redactor.Text(header.value);
  for (auto& [name, preview] : result.extracted_preview) preview = redactor.Text(preview);
  for (auto& test : result.tests) {
    test.name = redactor.Text(test.name);
    test.expected = ScrubShownValue(redactor, test.expected);
    test.actual = ScrubShownValue(redactor, test.actual);
  }
}

}  // namespace corvane::httprunner
