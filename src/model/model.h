// The workspace document: a JSON object tree holding a workspace's name,
// globals, folders, requests and environments. Unknown keys travel through
// every operation untouched. Validate is the single gate every document passes
// before the core installs it; Apply is the one pure function for edits.
#pragma once

#include <string>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace corvane::model {

using base::Json;

// The name a new workspace gets when none is given.
inline constexpr std::string_view kDefaultWorkspaceName = "나의 API 작업공간";

// A new document named `name` ("나의 API 작업공간" when blank) holding one new request.
Json New(std::string_view name);
// A new request record with every key a request needs and a fresh id.
Json Request();
// A new identifier: a version-4 UUID in lower-case 8-4-4-4-12 form.
std::string ID();
// A copy of the document. Values are immutable and shared, so this costs
// nothing; it exists so callers state where a private copy is meant.
inline Json Copy(const Json& document) { return document; }

// Nothing, or the first rule the document breaks, with its user-facing message.
base::Status Validate(const Json& document);

// Applies one edit command and returns the new, validated document; the input
// is never modified. Errors carry the user-facing message.
base::Result<Json> Apply(const Json& document, const Json& command);

// Lenient readers: a value of another kind reads as the empty result.
inline const Json& Obj(const Json& v) {
  static const Json kNone;
  return v.IsObject() ? v : kNone;
}
inline std::span<const Json> List(const Json& v) { return v.Items(); }
inline const std::string& Str(const Json& v) { return v.AsString(); }
inline double Num(const Json& v) { return v.AsNumber(); }

// True when text matches ^[A-Za-z0-9_-]{1,80}$.
bool IsIdentifier(std::string_view text);

}  // namespace corvane::model
